#ifndef TESTS_SUPPORT_FAKECHANNELFIXTURE_H
#define TESTS_SUPPORT_FAKECHANNELFIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "PaySystem.h"
#include "PaySystemFixture.h"
#include "PaymentLinkProxy.h"
#include "PaymentTestDatabase.h"
#include "TestDatabase.h"

// The pay-system suites' channel: a fake that takes PT_GI, scripted by each
// test through gChannel, and the fixture that runs it over a database relay
// the tests can cut (PaySystemTest). Only the payment server's suites use it;
// the fake registers itself with the pay-system factory in the program that
// uses this fixture.

// What the fake channel answers.
const char kSuccessText[] = "stored-ok";
const char kFailureText[] = "send-again";

// What the fake channel does; each test sets it. Guarded by gChannelMutex.
struct ChannelScript {
    // Purchase-record checks: the outcome of each call in turn (the last one
    // repeats).
    std::vector<PaySystem::ResultType> transactionResults{PaySystem::RT_Ok};
    bool transactionReturn = true;
    // Run once, at the start of the next check (as the check itself runs).
    std::function<void()> duringCheck;
    std::string productID = "gem10";
    std::string transactionID = "app-tx-1";
    Engine::Int32 quantity = 1;
    bool needCreateOrderSerial = true;

    int transactionCalls = 0;
    std::vector<std::string> receipts;
    // Index of the handler instance asked, per needCreateOrderSerial call.
    std::vector<int> serialAskedOf;
};

extern std::mutex gChannelMutex;
extern ChannelScript gChannel;
// Fake handlers made so far (each pay system worker makes one), guarded by
// gChannelMutex.
extern int gHandlersMade;

// Polls `done` every 20 ms until it holds or timeoutMs passed.
template <typename Predicate>
bool waitFor(Predicate done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A game server's confirmation that a stored payment was delivered.
inline PaySystem::Result confirmation(Engine::Int32 serverID, const std::string& account,
                                      const std::string& orderSerial, const std::string& transactionID)
{
    PaySystem::Result result;
    result.mResult = PaySystem::RT_Ok;
    result.mServerID = serverID;
    result.mAccount = account;
    result.mOrderSerial = orderSerial;
    result.mTransactionID = transactionID;
    return result;
}

class PaySystemTest : public PaySystemFixture {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            gChannel = ChannelScript();
            gHandlersMade = 0;
        }
        PaySystemFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        mProxy.reset(new PaymentLinkProxy(TestDatabase::settings().port));
        ASSERT_NE(0, mProxy->port());
    }

    void TearDown() override
    {
        PaySystemFixture::TearDown();
        mProxy.reset();
    }

    // Through a relay the tests can cut, with a second product priced near
    // the largest amount.
    Json::Value config(int workers, const char* orderSerialFunction = "genOrderSerial")
    {
        Json::Value root = fakeChannelConfig(mProxy->port(), workers, orderSerialFunction);
        Json::Value product;
        product["ProductID"] = "crate";
        product["Price"] = 2000000000;
        root["Handlers"]["PT_GI"]["Products"].append(product);
        return root;
    }

    void start(int workers = 1, const char* orderSerialFunction = "genOrderSerial")
    {
        startWith(config(workers, orderSerialFunction));
    }

    std::string notify(const std::string& query, int timeoutMs = 20000)
    {
        return HttpTestClient::exchange(mHttp->getLocalPort(), "GET /notify?" + query + " HTTP/1.0\r\nHost: x\r\n\r\n",
                                        timeoutMs);
    }

    bool nextPayResult(PaySystem::Result* result, int timeoutMs = 5000)
    {
        return waitFor([&] { return mPaySystem->hasPayResult(result); }, timeoutMs);
    }

    // The game server's acknowledgement of a delivered payment, recorded by a
    // worker.
    void acknowledge(const PaySystem::Result& delivered)
    {
        PaySystem::Result result = delivered;
        mPaySystem->finishOrder(result);
        std::string recorded;
        ASSERT_TRUE(waitFor([&] { return mPaySystem->hasFinishedOrder(&recorded); }, 5000));
        EXPECT_EQ(delivered.mTransactionID, recorded);
    }

    // The payments (RT_Ok) among the results that reach the main loop: the
    // first within firstMs, each next within 300 ms of the one before.
    std::vector<PaySystem::Result> payments(int firstMs)
    {
        std::vector<PaySystem::Result> found;
        PaySystem::Result result;
        for (int waitMs = firstMs; nextPayResult(&result, waitMs); waitMs = 300) {
            if (result.mResult == PaySystem::RT_Ok) {
                found.push_back(result);
            }
        }
        return found;
    }

    bool nextSerial(PaySystem::OrderSerialResult* result, int timeoutMs = 5000)
    {
        return waitFor([&] { return mPaySystem->hasOrderSerialResult(result); }, timeoutMs);
    }

    // Stored payments, as "(ServerID, Account, Name, ProductID, OrderSerial,
    // TransactionID, PurchaseDate, Quantity, Money, PayType, Finished)" rows.
    bool insertUnhandled(const std::string& rows)
    {
        return mDb->run("insert into unhandled (ServerID, Account, Name, ProductID, OrderSerial, TransactionID, "
                        "PurchaseDate, Quantity, Money, PayType, Finished) values " +
                        rows);
    }

    std::string scalar(const std::string& sql)
    {
        auto rows = mDb->query(sql);
        return rows.empty() || rows[0].empty() ? std::string("none") : rows[0][0];
    }

    std::unique_ptr<PaymentLinkProxy> mProxy;
};

#endif
