#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <json/json.h>

#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestHandler.h"
#include "HTTP/HttpServer.h"
#include "HttpTestClient.h"
#include "PaySystem.h"
#include "PaySystemHandler.h"
#include "PaySystemFixture.h"
#include "PaymentLinkProxy.h"
#include "PaymentTestDatabase.h"
#include "ResultSignal.h"
#include "TestDatabase.h"

namespace {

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

std::mutex gChannelMutex;
ChannelScript gChannel;
int gHandlersMade = 0;

// A channel whose notifications carry their payment in plain parameters:
// "order", "tx", "money", and "verdict" ("ok", "reject" or "short").
class PaySystemHandler_Fake : public PaySystemHandler {
public:
    PaySystemHandler_Fake()
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        mIndex = gHandlersMade++;
    }

    bool startup(bool, Json::Value&) override { return false; }

    bool handleTransaction(const char*, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) override
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        if (gChannel.duringCheck) {
            gChannel.duringCheck();
            gChannel.duringCheck = nullptr;
        }
        const size_t call = static_cast<size_t>(gChannel.transactionCalls++);
        gChannel.receipts.push_back(std::string(receiptData, static_cast<size_t>(receiptDataLength)));
        const auto& results = gChannel.transactionResults;
        opResult->mResult = results[std::min(call, results.size() - 1)];
        // The fake's records name their order serial and nothing else.
        opResult->mOrderSerial = std::string(receiptData, static_cast<size_t>(receiptDataLength));
        if (opResult->mResult == PaySystem::RT_Ok) {
            opResult->mProductID = gChannel.productID;
            opResult->mTransactionID = gChannel.transactionID;
            opResult->mPurchaseDate = 1700000000;
            opResult->mQuantity = gChannel.quantity;
        }
        return gChannel.transactionReturn;
    }

    bool handleRequest(Engine::HTTP::HttpConnection*, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        const std::string verdict = request->getParameter("verdict");
        if (verdict == "reject") {
            return false;
        }
        result->mResult = verdict == "short" ? PaySystem::RT_NotEnough : PaySystem::RT_Ok;
        result->mOrderSerial = request->getParameter("order");
        result->mTransactionID = request->getParameter("tx");
        result->mProductID = "gem10";
        result->mPurchaseDate = 1700000001;
        result->mQuantity = 1;
        result->mMoney = std::atoi(request->getParameter("money").c_str());
        // Never delivered: the stored order decides who gets the payment.
        result->mServerID = 999;
        result->mAccount = "forged";
        result->mResponseHeaders["X-Channel"] = "fake";
        return true;
    }

    bool needCreateOrderSerial() override
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.serialAskedOf.push_back(mIndex);
        return gChannel.needCreateOrderSerial;
    }

    bool needPay() override { return true; }

    std::string genResponseString(bool success) override { return success ? kSuccessText : kFailureText; }

private:
    int mIndex = 0;
};

// Pay type 13 has a name but no channel of its own, so the fake takes it.
REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Fake, "PT_GI");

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
PaySystem::Result confirmation(Engine::Int32 serverID, const std::string& account, const std::string& orderSerial,
                               const std::string& transactionID)
{
    PaySystem::Result result;
    result.mResult = PaySystem::RT_Ok;
    result.mServerID = serverID;
    result.mAccount = account;
    result.mOrderSerial = orderSerial;
    result.mTransactionID = transactionID;
    return result;
}

// This program's own payment database.
std::string databaseName()
{
    return "payment_test_" + std::to_string(::getpid());
}

class PaySystemTest : public PaySystemFixture {
protected:
    PaySystemTest() : PaySystemFixture(databaseName()) {}

    static void SetUpTestSuite() { createDatabase(databaseName()); }
    static void TearDownTestSuite() { PaymentTestDatabase::drop(databaseName()); }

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

}  // namespace

TEST_F(PaySystemTest, OrderSerialRoadStoresTheOrderAndAnswersTheMainLoop)
{
    start();
    mPaySystem->genOrderSerial(7, "acc-1", "Hero", "gem10");
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial));
    EXPECT_EQ(7, serial.mServerID);
    EXPECT_EQ("acc-1", serial.mAccount);
    EXPECT_EQ("Hero", serial.mName);
    EXPECT_EQ("gem10", serial.mProductID);
    ASSERT_FALSE(serial.mOrderSerial.empty());
    auto rows = mDb->query("select ServerID, Account, Name, ProductID, PayType, Finished from orders "
                           "where CooOrderSerial = '" +
                           serial.mOrderSerial + "'");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"7", "acc-1", "Hero", "gem10", "13", "0"}), rows[0]);
}

TEST_F(PaySystemTest, OrderSerialIsTheLastRowOrEmpty)
{
    ASSERT_TRUE(mDb->run("drop procedure if exists testSerialRows;"
                         "create procedure testSerialRows(s INT, a VARCHAR(127), n VARCHAR(127), "
                         "p VARCHAR(511), t INT) select 'first' union all select 'second' union all "
                         "select concat('third-', s, '-', a, '-', n, '-', p, '-', t);"
                         "drop procedure if exists testSerialNone;"
                         "create procedure testSerialNone(s INT, a VARCHAR(127), n VARCHAR(127), "
                         "p VARCHAR(511), t INT) select 'never' from dual where 1 = 0;"));
    const struct {
        const char* function;
        const char* serial;
    } cases[] = {
        {"testSerialRows", "third-4-acc-Hero-gem10-13"},
        {"testSerialNone", ""},
        {"noSuchProcedure", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        start(1, c.function);
        mPaySystem->genOrderSerial(4, "acc", "Hero", "gem10");
        PaySystem::OrderSerialResult serial;
        ASSERT_TRUE(nextSerial(&serial));
        EXPECT_EQ(c.serial, serial.mOrderSerial);
        EXPECT_EQ(4, serial.mServerID);

        const std::string reply = HttpTestClient::exchange(
            mHttp->getLocalPort(), "GET /serial?account=acc&name=Hero&serverid=4&productid=gem10 HTTP/1.0\r\n\r\n");
        EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << reply;
        EXPECT_EQ(c.serial, replyBody(reply));
        mHttp->stop();
        mPaySystem.reset();
        mHttp.reset();
    }
}

TEST_F(PaySystemTest, ChannelWithoutSerialsIsAnsweredAtOnceWithoutTheDatabase)
{
    start();
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.needCreateOrderSerial = false;
    }
    mPaySystem->genOrderSerial(3, "acc", "Hero", "gem10");
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(mPaySystem->hasOrderSerialResult(&serial));
    EXPECT_EQ("", serial.mOrderSerial);
    EXPECT_EQ(3, serial.mServerID);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ("0", scalar("select count(*) from orders"));
}

TEST_F(PaySystemTest, WebOrderSerialIsStoredAndAnswered)
{
    start();
    const std::string reply = HttpTestClient::exchange(
        mHttp->getLocalPort(), "GET /serial?account=web%20acc&name=Hero&serverid=12&productid=gem10 HTTP/1.0\r\n\r\n");
    const std::string serial = replyBody(reply);
    ASSERT_FALSE(serial.empty()) << reply;
    auto rows = mDb->query("select ServerID, Account, PayType from orders where CooOrderSerial = '" + serial + "'");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"12", "web acc", "13"}), rows[0]);
}

TEST_F(PaySystemTest, RequestsGoToWorkersInTurn)
{
    start(2);
    for (int i = 0; i < 3; ++i) {
        mPaySystem->genOrderSerial(1, "acc", "Hero", "gem10");
    }
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ((std::vector<int>{1, 0, 1}), gChannel.serialAskedOf);
}

TEST_F(PaySystemTest, EveryResultQueuedForTheMainLoopWakesIt)
{
    start();
    EXPECT_FALSE(mResultSignal.waitFor(1)) << "woken with nothing queued";

    mPaySystem->genOrderSerial(41, "acc-41", "Hero", "gem10");
    EXPECT_TRUE(mResultSignal.waitFor(10000));
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(mPaySystem->hasOrderSerialResult(&serial));

    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + serial.mOrderSerial + "&tx=wake-1&money=600")));
    EXPECT_TRUE(mResultSignal.waitFor(10000));
    PaySystem::Result result;
    ASSERT_TRUE(mPaySystem->hasPayResult(&result));

    mPaySystem->finishOrder(result);
    EXPECT_TRUE(mResultSignal.waitFor(10000));
    std::string recorded;
    EXPECT_TRUE(mPaySystem->hasFinishedOrder(&recorded));
    EXPECT_FALSE(mResultSignal.waitFor(1)) << "woken again for results already taken";
}

TEST_F(PaySystemTest, NotificationIsAnsweredOnlyAfterItIsStored)
{
    start();
    const std::string order = makeOrder(21, "acc-21");
    ASSERT_FALSE(order.empty());

    const std::string reply = notify("order=" + order + "&tx=ch-1&money=600");
    EXPECT_EQ(kSuccessText, replyBody(reply)) << reply;
    EXPECT_NE(std::string::npos, reply.find("\r\nX-Channel: fake\r\n")) << reply;
    // The answer came after the row: it is there as soon as the reply is.
    auto rows = mDb->query("select ServerID, Account, Name, ProductID, OrderSerial, TransactionID, PurchaseDate, "
                           "Quantity, Money, PayType, Finished from unhandled");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(
        (std::vector<std::string>{"21", "acc-21", "Hero", "gem10", order, "ch-1", "1700000001", "1", "600", "13", "0"}),
        rows[0]);
    EXPECT_EQ("1", scalar("select Finished from orders where CooOrderSerial = '" + order + "'"));

    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(21, result.mServerID);
    EXPECT_EQ("acc-21", result.mAccount);
    EXPECT_EQ("Hero", result.mName);
    EXPECT_EQ("ch-1", result.mTransactionID);
    EXPECT_EQ(600, result.mMoney);
    EXPECT_EQ(nullptr, result.mConnection);

    // Once the game server acknowledged it, the channel sends it again:
    // answered with success, stored and delivered once.
    acknowledge(result);
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=ch-1&money=600")));
    EXPECT_EQ("1", scalar("select count(*) from unhandled"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
}

TEST_F(PaySystemTest, NotificationsThatAreNotPaymentsAreAnsweredAtOnce)
{
    start();
    const std::string order = makeOrder(5, "acc");
    const struct {
        const char* verdict;
        const char* body;
    } cases[] = {{"reject", kFailureText}, {"short", kSuccessText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(c.body, replyBody(notify("order=" + order + "&tx=t&money=1&verdict=" + c.verdict)));
    }
    EXPECT_EQ("0", scalar("select count(*) from unhandled"));
    PaySystem::Result result;
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
}

TEST_F(PaySystemTest, NotificationWithoutDatabaseIsRefusedThenStoredOnceWhenSentAgain)
{
    start();
    const std::string order = makeOrder(8, "acc-8");
    mProxy->cut();

    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(kFailureText, replyBody(notify("order=" + order + "&tx=late-1&money=600")));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_EQ("0", scalar("select count(*) from unhandled"));

    // The call that met the cut may have reached the server, so the worker
    // runs it again on its next link: with the channel's resend, the payment
    // is stored once and pushed by each until acknowledged.
    ASSERT_TRUE(mProxy->restore());
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=late-1&money=600")));
    const std::vector<PaySystem::Result> pushed = payments(5000);
    ASSERT_FALSE(pushed.empty());
    EXPECT_LE(pushed.size(), 2u);
    for (const PaySystem::Result& payment : pushed) {
        EXPECT_EQ("late-1", payment.mTransactionID);
        EXPECT_EQ(8, payment.mServerID);
    }
    acknowledge(pushed[0]);
    PaySystem::Result result;
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=late-1&money=600")));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID = 'late-1'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
}

TEST_F(PaySystemTest, NotificationWaitsForADatabaseThatComesBackSoon)
{
    start();
    const std::string order = makeOrder(9, "acc-9");
    mProxy->cut();
    std::thread restorer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        mProxy->restore();
    });
    const std::string reply = notify("order=" + order + "&tx=wait-1&money=600");
    restorer.join();
    EXPECT_EQ(kSuccessText, replyBody(reply));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID = 'wait-1'"));
}

// A call that gets no answer within the link time-out is cut, and the worker
// makes it again on a new link; the server may still run the cut call to its
// end. Here each call waits for the order's row, which another session holds:
// when that session lets go, the cut calls and the live one all run, and the
// order is still credited once, answered as a success and pushed once,
// whichever call stored it; once acknowledged, nothing offers it again.
TEST_F(PaySystemTest, CallsCutByTheLinkTimeoutCreditTheirPaymentOnce)
{
    Json::Value root = config(1);
    root["ServerConfig"]["Database"]["LinkTimeoutSeconds"] = 1;
    startWith(root);
    const std::string order = makeOrder(90, "acc-90");
    TestDatabase::RawSession locker(databaseName().c_str());
    ASSERT_TRUE(locker.run("start transaction"));
    ASSERT_EQ(1u, locker.query("select Finished from orders where CooOrderSerial = '" + order + "' for update").size());

    std::future<std::string> reply =
        std::async(std::launch::async, [&] { return notify("order=" + order + "&tx=cut-90&money=600"); });
    // Sessions of this program's database running a prepared call.
    const std::string waitingCalls = "select count(*) from information_schema.processlist where DB = '" +
                                     databaseName() + "' and COMMAND = 'Execute'";
    // Within the link time-out of 1 s and a reconnection, a second call waits
    // beside the first, which is cut.
    EXPECT_TRUE(waitFor([&] { return std::atoi(scalar(waitingCalls).c_str()) >= 2; }, 3000)) << scalar(waitingCalls);
    ASSERT_TRUE(locker.run("commit"));

    EXPECT_EQ(kSuccessText, replyBody(reply.get()));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
    EXPECT_TRUE(waitFor([&] { return scalar(waitingCalls) == "0"; }, 5000));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));

    const std::vector<PaySystem::Result> pushed = payments(5000);
    ASSERT_EQ(1u, pushed.size());
    EXPECT_EQ("cut-90", pushed[0].mTransactionID);
    EXPECT_EQ(90, pushed[0].mServerID);
    acknowledge(pushed[0]);
    // The channel's repeat finds it known and delivered.
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=cut-90&money=600")));
    mPaySystem->checkUnfinishedOrder(90, "acc-90", "Hero");
    EXPECT_TRUE(payments(1000).empty());
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
}

TEST_F(PaySystemTest, WorkerReconnectsAfterItsConnectionIsKilled)
{
    start();
    auto sessions = mDb->query("select ID from information_schema.processlist where DB = '" + databaseName() +
                               "' and ID <> connection_id()");
    ASSERT_FALSE(sessions.empty());
    for (const auto& session : sessions) {
        mDb->run("kill " + session[0]);
    }

    for (int i = 0; i < 2; ++i) {
        mPaySystem->genOrderSerial(2, "acc", "Hero", "gem10");
        PaySystem::OrderSerialResult serial;
        ASSERT_TRUE(nextSerial(&serial, 10000));
        EXPECT_FALSE(serial.mOrderSerial.empty()) << "request " << i;
    }
    EXPECT_EQ("2", scalar("select count(*) from orders"));
}

TEST_F(PaySystemTest, EachCallCarriesItsOwnValuesAlsoAfterTheLinkIsCutAndRestored)
{
    // One worker makes every call of every payment, so each statement serves
    // many calls: each must store and read its own values, and the link
    // that comes back after a cut must serve them all again.
    start();
    std::string previousSerial;
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) {
            mProxy->cut();
            ASSERT_TRUE(mProxy->restore());
        }
        for (int i = 0; i < 3; ++i) {
            const int serverID = 100 + 10 * phase + i;
            SCOPED_TRACE(serverID);
            const std::string account = "acc-" + std::to_string(serverID);
            const std::string tx = "each-" + std::to_string(serverID);

            mPaySystem->genOrderSerial(serverID, account.c_str(), "Hero", "gem10");
            PaySystem::OrderSerialResult serial;
            ASSERT_TRUE(nextSerial(&serial, 10000));
            EXPECT_EQ(serverID, serial.mServerID);
            ASSERT_FALSE(serial.mOrderSerial.empty());
            EXPECT_NE(previousSerial, serial.mOrderSerial);
            previousSerial = serial.mOrderSerial;

            EXPECT_EQ(kSuccessText, replyBody(notify("order=" + serial.mOrderSerial + "&tx=" + tx +
                                                     "&money=" + std::to_string(serverID))));
            PaySystem::Result result;
            ASSERT_TRUE(nextPayResult(&result));
            EXPECT_EQ(serverID, result.mServerID);
            EXPECT_EQ(account, result.mAccount);
            EXPECT_EQ(tx, result.mTransactionID);
            EXPECT_EQ((std::vector<std::string>{std::to_string(serverID), account, std::to_string(serverID), "0"}),
                      mDb->query("select ServerID, Account, Money, Finished from unhandled where TransactionID = '" +
                                 tx + "'")
                          .at(0));

            mPaySystem->finishOrder(result);
            std::string recorded;
            ASSERT_TRUE(waitFor([&] { return mPaySystem->hasFinishedOrder(&recorded); }, 10000));
            EXPECT_EQ(tx, recorded);
            EXPECT_EQ("1", scalar("select Finished from unhandled where TransactionID = '" + tx + "'"));
        }
    }
    EXPECT_EQ("6", scalar("select count(*) from unhandled where Finished = 1"));
}

TEST_F(PaySystemTest, WorkQueuedDuringAnOutageIsServedAfterIt)
{
    ASSERT_TRUE(insertUnhandled("(60, 'acc-60', 'Hero', 'gem10', 'o-60', 'out-1', 1, 1, 600, 13, 0)"));
    start();
    const std::string order = makeOrder(61, "acc-61");
    mProxy->cut();

    PaySystem::Result confirmed = confirmation(60, "acc-60", "o-60", "out-1");
    mPaySystem->finishOrder(confirmed);
    mPaySystem->pay(61, "acc-61", "Hero", order.c_str(), order.c_str(), 0, false);
    mPaySystem->genOrderSerial(62, "acc-62", "Hero", "gem10");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    PaySystem::Result result;
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
    ASSERT_TRUE(mProxy->restore());

    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial, 10000));
    EXPECT_FALSE(serial.mOrderSerial.empty());
    ASSERT_TRUE(nextPayResult(&result, 10000));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(61, result.mServerID);
    EXPECT_EQ("1", scalar("select Finished from unhandled where TransactionID = 'out-1'"));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where ServerID = 61"));
}

TEST_F(PaySystemTest, PurchaseRecordIsVerifiedStoredAndDelivered)
{
    start();
    const std::string order = makeOrder(30, "acc-30");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.quantity = 2;
    }
    mPaySystem->pay(30, "acc-30", "Hero", order.c_str(), order.c_str(), 0, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(30, result.mServerID);
    EXPECT_EQ("acc-30", result.mAccount);
    EXPECT_EQ("app-tx-1", result.mTransactionID);
    EXPECT_EQ(1200, result.mMoney);
    auto rows = mDb->query("select ServerID, Account, ProductID, OrderSerial, TransactionID, Quantity, Money, "
                           "PayType, Finished from unhandled");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"30", "acc-30", "gem10", order, "app-tx-1", "2", "1200", "13", "0"}), rows[0]);
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        EXPECT_EQ((std::vector<std::string>{order}), gChannel.receipts);
    }

    // The same transaction under another order: known, so not stored again.
    const std::string other = makeOrder(30, "acc-30");
    mPaySystem->pay(30, "acc-30", "Hero", other.c_str(), other.c_str(), 0, false);
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_AlreadyPurchased, result.mResult);
    EXPECT_EQ("1", scalar("select count(*) from unhandled"));
    EXPECT_EQ("1", scalar("select Finished from orders where CooOrderSerial = '" + order + "'"));
}

TEST_F(PaySystemTest, FinishedOrderIsAlreadyPurchasedWithoutAskingTheChannel)
{
    start();
    const std::string order = makeOrder(31, "acc-31");
    ASSERT_TRUE(mDb->run("update orders set Finished = 1 where CooOrderSerial = '" + order + "'"));
    mPaySystem->pay(31, "acc-31", "Hero", order.c_str(), "r", 0, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_AlreadyPurchased, result.mResult);
    EXPECT_EQ(31, result.mServerID);
    EXPECT_EQ(order, result.mOrderSerial);
    EXPECT_EQ("", result.mTransactionID);
    EXPECT_EQ(0, result.mMoney);
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ(0, gChannel.transactionCalls);
}

TEST_F(PaySystemTest, PurchasesWithoutAConfiguredAmountAreRefused)
{
    const struct {
        const char* product;
        Engine::Int32 quantity;
    } cases[] = {{"not-configured", 2}, {"crate", 2}, {"gem10", -1}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            gChannel.productID = c.product;
            gChannel.quantity = c.quantity;
            gChannel.transactionID = std::string("refused-") + c.product;
        }
        const std::string order = makeOrder(32, "acc-32");
        mPaySystem->pay(32, "acc-32", "Hero", order.c_str(), "r", 0, false);
        PaySystem::Result result;
        ASSERT_TRUE(nextPayResult(&result));
        EXPECT_EQ(PaySystem::RT_NotPurchased, result.mResult);
        EXPECT_EQ(-1, result.mMoney);
    }
    EXPECT_EQ("0", scalar("select count(*) from unhandled"));
}

TEST_F(PaySystemTest, UnknownOrderSerialDeletesTheOrder)
{
    start();
    const std::string order = makeOrder(33, "acc-33");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.transactionResults = {PaySystem::RT_NoOrderSerial};
        gChannel.transactionReturn = false;
    }
    mPaySystem->pay(33, "acc-33", "Hero", order.c_str(), "r", 0, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_NoOrderSerial, result.mResult);
    EXPECT_EQ(-1, result.mMoney);
    EXPECT_EQ("0", scalar("select count(*) from orders"));
}

TEST_F(PaySystemTest, CheckInProgressIsRepeatedWhenDue)
{
    start();
    const std::string order = makeOrder(34, "acc-34");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.transactionResults = {PaySystem::RT_Processing, PaySystem::RT_Ok};
    }
    mPaySystem->pay(34, "acc-34", "Hero", order.c_str(), "r", 0, false);
    ASSERT_TRUE(waitFor([&] { return mPaySystem->getPayRetryCount() == 1; }, 5000));
    PaySystem::Result result;
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));

    // Due 5 s later; the retry list runs about once a second.
    ASSERT_TRUE(nextPayResult(&result, 10000));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(600, result.mMoney);
    EXPECT_EQ(0u, mPaySystem->getPayRetryCount());
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ(2, gChannel.transactionCalls);
}

TEST_F(PaySystemTest, CheckRunsOnceWhenTheLinkIsLostBeforeStorage)
{
    // A check may take the player's money (a balance payment): when the
    // database goes away between the check and the storage, only the storage
    // is repeated once the link is back.
    start();
    const std::string order = makeOrder(35, "acc-35");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.transactionID = "app-tx-35";
        gChannel.duringCheck = [this] { mProxy->cut(); };
    }
    mPaySystem->pay(35, "acc-35", "Hero", order.c_str(), order.c_str(), 0, false);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            return gChannel.transactionCalls == 1;
        },
        5000));
    ASSERT_TRUE(mProxy->restore());

    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result, 15000));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(35, result.mServerID);
    EXPECT_EQ("app-tx-35", result.mTransactionID);
    EXPECT_EQ(600, result.mMoney);
    EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID = 'app-tx-35'"));
    EXPECT_FALSE(nextPayResult(&result, 1500));
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ(1, gChannel.transactionCalls);
}

TEST_F(PaySystemTest, CheckInProgressIsDeliveredAfterItsLastRepeat)
{
    start();
    const std::string order = makeOrder(36, "acc-36");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.transactionResults = {PaySystem::RT_Processing};
    }
    // The 40th repeat is kept for another; the one after it is delivered.
    mPaySystem->pay(36, "acc-36", "Hero", order.c_str(), "r", 39, false);
    ASSERT_TRUE(waitFor([&] { return mPaySystem->getPayRetryCount() == 1; }, 5000));
    mPaySystem->pay(36, "acc-36", "Hero", order.c_str(), "r", 40, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_Processing, result.mResult);
    EXPECT_EQ(36, result.mServerID);
    EXPECT_EQ(-1, result.mMoney);
    EXPECT_EQ(1u, mPaySystem->getPayRetryCount());
}

TEST(PaySystemRetry, DelayGrowsWithTheRetryCount)
{
    const struct {
        Engine::Int32 retryCount;
        Engine::Int32 seconds;
    } cases[] = {{1, 5}, {2, 10}, {3, 30}, {6, 180}, {7, 3600}, {8, 3600}, {0, 3600}, {-4, 3600}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.seconds, PaySystem::getRetryDelay(c.retryCount)) << c.retryCount;
    }
}

TEST_F(PaySystemTest, UnfinishedOrdersOfThePlayerAreDelivered)
{
    ASSERT_TRUE(insertUnhandled("(40, 'acc-40', 'Hero', 'gem10', 'o-1', 'u-1', 111, 1, 600, 13, 0),"
                                "(40, 'acc-40', 'Hero', 'gem20', 'o-2', 'u-2', 222, 2, 1200, 13, 0),"
                                "(40, 'acc-40', 'Hero', 'gem10', 'o-3', 'u-3', 333, 1, 600, 13, 1),"
                                "(40, 'acc-40', 'Hero', 'gem10', 'o-4', 'u-4', 444, 1, 600, 3, 0),"
                                "(41, 'acc-40', 'Hero', 'gem10', 'o-5', 'u-5', 555, 1, 600, 13, 0),"
                                "(40, 'other', 'Hero', 'gem10', 'o-6', 'u-6', 666, 1, 600, 13, 0)"));
    start();
    mPaySystem->checkUnfinishedOrder(40, "acc-40", "Hero");
    std::vector<PaySystem::Result> results(2);
    ASSERT_TRUE(nextPayResult(&results[0]));
    ASSERT_TRUE(nextPayResult(&results[1]));
    std::sort(results.begin(), results.end(),
              [](const PaySystem::Result& a, const PaySystem::Result& b) { return a.mOrderSerial < b.mOrderSerial; });
    const PaySystem::Result& second = results[1];
    EXPECT_EQ(PaySystem::RT_Ok, second.mResult);
    EXPECT_EQ(40, second.mServerID);
    EXPECT_EQ("acc-40", second.mAccount);
    EXPECT_EQ("Hero", second.mName);
    EXPECT_EQ("gem20", second.mProductID);
    EXPECT_EQ("o-2", second.mOrderSerial);
    EXPECT_EQ("u-2", second.mTransactionID);
    EXPECT_EQ(222, second.mPurchaseDate);
    EXPECT_EQ(2, second.mQuantity);
    EXPECT_EQ(1200, second.mMoney);
    EXPECT_EQ("u-1", results[0].mTransactionID);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PaySystem::Result extra;
    EXPECT_FALSE(mPaySystem->hasPayResult(&extra));
}

TEST_F(PaySystemTest, DeliveryConfirmationMarksThePaymentDelivered)
{
    ASSERT_TRUE(insertUnhandled("(50, 'acc-50', 'Hero', 'gem10', 'o-50', 'd-1', 1, 1, 600, 13, 0),"
                                "(50, 'acc-50', 'Hero', 'gem10', 'o-51', 'd-2', 1, 1, 600, 13, 0)"));
    start();
    PaySystem::Result result = confirmation(50, "acc-50", "o-50", "d-1");
    result.mName = "Hero";
    result.mProductID = "gem10";
    mPaySystem->finishOrder(result);
    EXPECT_TRUE(
        waitFor([&] { return scalar("select Finished from unhandled where TransactionID = 'd-1'") == "1"; }, 5000));
    EXPECT_EQ("0", scalar("select Finished from unhandled where TransactionID = 'd-2'"));
}

TEST_F(PaySystemTest, DeliveryConfirmationOutlastsALockConflict)
{
    ASSERT_TRUE(insertUnhandled("(51, 'acc-51', 'Hero', 'gem10', 'o-52', 'lock-1', 1, 1, 600, 13, 0)"));
    // The worker's session gives up on a lock after 1 s, so the first call
    // fails while another session holds the row for 1.6 s. A confirmation
    // dropped there would leave the payment to be delivered again.
    // Sessions take the global value when they connect, and the worker
    // connects on its own thread: the value stays until the test ends.
    struct LockWait {
        explicit LockWait(TestDatabase::RawSession& db) : mDb(db)
        {
            mDb.run("set global innodb_lock_wait_timeout = 1");
        }
        ~LockWait() { mDb.run("set global innodb_lock_wait_timeout = 50"); }
        TestDatabase::RawSession& mDb;
    } lockWait(*mDb);
    start();
    TestDatabase::RawSession locker(databaseName().c_str());
    ASSERT_TRUE(locker.run("start transaction"));
    ASSERT_EQ(1u, locker.query("select ID from unhandled where TransactionID = 'lock-1' for update").size());

    PaySystem::Result result = confirmation(51, "acc-51", "o-52", "lock-1");
    mPaySystem->finishOrder(result);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_TRUE(locker.run("commit"));
    EXPECT_TRUE(
        waitFor([&] { return scalar("select Finished from unhandled where TransactionID = 'lock-1'") == "1"; }, 5000));
}

TEST_F(PaySystemTest, FailedDeliveryConfirmationStaysQueuedUntilRecorded)
{
    ASSERT_TRUE(insertUnhandled("(52, 'acc-52', 'Hero', 'gem10', 'o-53', 'fail-1', 1, 1, 600, 13, 0)"));
    start();
    // Every update of a stored payment fails with a statement error of its
    // own while the trigger exists; the link stays up.
    ASSERT_TRUE(mDb->run("create trigger refuseUpdates before update on unhandled for each row "
                         "signal sqlstate '45000' set message_text = 'refused by the test'"));
    PaySystem::Result result = confirmation(52, "acc-52", "o-53", "fail-1");
    mPaySystem->finishOrder(result);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string finished;
    EXPECT_FALSE(mPaySystem->hasFinishedOrder(&finished)) << "a failed confirmation was reported as recorded";
    EXPECT_EQ("0", scalar("select Finished from unhandled where TransactionID = 'fail-1'"));

    // Other roads are served meanwhile.
    mPaySystem->genOrderSerial(52, "acc-52", "Hero", "gem10");
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial));
    EXPECT_FALSE(serial.mOrderSerial.empty());

    ASSERT_TRUE(mDb->run("drop trigger refuseUpdates"));
    EXPECT_TRUE(waitFor([&] { return mPaySystem->hasFinishedOrder(&finished); }, 10000));
    EXPECT_EQ("fail-1", finished);
    EXPECT_EQ("1", scalar("select Finished from unhandled where TransactionID = 'fail-1'"));
}

TEST_F(PaySystemTest, WebOrderSerialWithoutDatabaseIsAnsweredEmptyAfterTheWait)
{
    start();
    mProxy->cut();
    mPaySystem->genOrderSerial(70, "acc-70", "Hero", "gem10");
    const auto sent = std::chrono::steady_clock::now();
    const std::string reply = HttpTestClient::exchange(
        mHttp->getLocalPort(), "GET /serial?account=a&name=n&serverid=70&productid=gem10 HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ("HTTP/1.0 200 OK", reply.substr(0, reply.find("\r\n"))) << reply;
    EXPECT_EQ("", replyBody(reply));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_EQ("0", scalar("select count(*) from orders"));

    // What was queued for the game servers is still served once the database is back.
    ASSERT_TRUE(mProxy->restore());
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial, 10000));
    EXPECT_EQ(70, serial.mServerID);
    EXPECT_FALSE(serial.mOrderSerial.empty());
}

TEST_F(PaySystemTest, AnOrderIsCreditedOnceWhateverItsTransactionID)
{
    start(2);
    const std::string order = makeOrder(80, "acc-80");
    // A channel that re-signs its retry gets a new transaction ID each time.
    for (const char* tx : {"tx-A", "tx-B", "tx-A2"}) {
        EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=" + tx + "&money=600"))) << tx;
    }
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
    // Each re-signed repeat pushes the payment stored for the order (not yet
    // acknowledged), never one of its own.
    std::vector<std::string> pushed;
    for (const PaySystem::Result& payment : payments(5000)) {
        pushed.push_back(payment.mTransactionID);
    }
    EXPECT_EQ((std::vector<std::string>{"tx-A", "tx-A", "tx-A"}), pushed);

    // Two notifications of one order that arrive together: one is stored.
    std::vector<std::string> orders;
    for (int i = 0; i < 20; ++i) {
        orders.push_back(makeOrder(81, "acc-81"));
    }
    std::vector<std::thread> senders;
    for (int copy = 0; copy < 2; ++copy) {
        senders.emplace_back([this, &orders, copy] {
            for (const std::string& o : orders) {
                notify("order=" + o + "&tx=race-" + o + "-" + std::to_string(copy) + "&money=600");
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ("0", scalar("select count(*) from (select OrderSerial from unhandled where ServerID = 81 "
                          "group by OrderSerial having count(*) > 1) twice"));
    EXPECT_EQ("20", scalar("select count(*) from unhandled where ServerID = 81"));

    // The store road's procedure refuses a paid order under another transaction too.
    EXPECT_EQ("0", scalar("call saveUnhandledResultForApp(80, 'acc-80', 'Hero', 'gem10', '" + order +
                          "', 'store-tx', 1, 1, 600, 13)"));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
}

// A repeat, on either road, that finds its payment stored pushes that payment
// to the main loop again while the game server has not acknowledged it (the
// main loop holds back one it still awaits), and not once it has; the
// payment stays stored once.
TEST_F(PaySystemTest, ARepeatPushesItsStoredPaymentUntilItIsAcknowledged)
{
    start();
    const struct {
        const char* what;
        bool purchaseRecord;
        // Notification: the repeat's transaction ID is the first one's with
        // this appended. Purchase record: the repeat names a new order.
        const char* repeatSuffix;
        bool otherOrder;
    } cases[] = {
        {"the notification sent again", false, "", false},
        {"the notification re-signed with another transaction ID", false, "-resigned", false},
        {"the purchase record sent again", true, "", false},
        {"the receipt sent for another order", true, "", true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string tx = "rep-" + std::to_string(i);
        const std::string order = makeOrder(60, "acc-60");
        {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            gChannel.transactionID = tx;
        }
        const auto send = [&](bool repeat) {
            if (!c.purchaseRecord) {
                const std::string sentTx = repeat ? tx + c.repeatSuffix : tx;
                EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=" + sentTx + "&money=600")));
                return;
            }
            const std::string sentOrder = repeat && c.otherOrder ? makeOrder(60, "acc-60") : order;
            mPaySystem->pay(60, "acc-60", "Hero", sentOrder.c_str(), sentOrder.c_str(), 0, false);
        };
        // A notification is pushed as it is answered; a purchase record has
        // no answer to wait for.
        const int firstMs = c.purchaseRecord ? 5000 : 300;

        send(false);
        std::vector<PaySystem::Result> pushed = payments(firstMs);
        ASSERT_EQ(1u, pushed.size());
        const PaySystem::Result stored = pushed[0];
        EXPECT_EQ(tx, stored.mTransactionID);
        EXPECT_EQ(order, stored.mOrderSerial);

        send(true);
        pushed = payments(firstMs);
        ASSERT_EQ(1u, pushed.size()) << "a repeat before the acknowledgement";
        EXPECT_EQ(tx, pushed[0].mTransactionID);
        EXPECT_EQ(order, pushed[0].mOrderSerial);
        EXPECT_EQ(60, pushed[0].mServerID);
        EXPECT_EQ("acc-60", pushed[0].mAccount);
        EXPECT_EQ(stored.mMoney, pushed[0].mMoney);

        acknowledge(stored);
        send(true);
        EXPECT_TRUE(payments(firstMs).empty()) << "a repeat after the acknowledgement";
        EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
        EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID like '" + tx + "%'"));
    }
}

TEST_F(PaySystemTest, StartupRefusesUnusableConfigurations)
{
    const struct {
        const char* what;
        std::function<void(Json::Value&)> change;
    } cases[] = {
        {"no workers", [](Json::Value& root) { root["Handlers"]["PT_GI"]["WorkerNum"] = 0; }},
        {"missing worker count", [](Json::Value& root) { root["Handlers"]["PT_GI"].removeMember("WorkerNum"); }},
        {"no database", [](Json::Value& root) { root["ServerConfig"]["Database"]["Hostport"] = 1; }},
        {"no section", [](Json::Value& root) { root["Handlers"].removeMember("PT_GI"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value root = config(1);
        c.change(root);
        PaySystem paySystem;
        EXPECT_FALSE(paySystem.startup(PT_GI, root));
    }
    // A pay type that no channel handler registers cannot start either.
    Json::Value root = config(1);
    root["Handlers"]["PT_Internal"] = root["Handlers"]["PT_GI"];
    PaySystem internal;
    EXPECT_FALSE(internal.startup(PT_Internal, root));
}

TEST_F(PaySystemTest, StartupRejectsValuesOfTheWrongType)
{
    const struct {
        const char* what;
        std::function<void(Json::Value&)> change;
    } cases[] = {
        {"worker count as text", [](Json::Value& root) { root["Handlers"]["PT_GI"]["WorkerNum"] = "1"; }},
        {"worker count as real", [](Json::Value& root) { root["Handlers"]["PT_GI"]["WorkerNum"] = 1.0; }},
        {"port as text", [](Json::Value& root) { root["ServerConfig"]["Database"]["Hostport"] = "3306"; }},
        {"link time-out as text",
         [](Json::Value& root) { root["ServerConfig"]["Database"]["LinkTimeoutSeconds"] = "5"; }},
        {"link time-out below a second",
         [](Json::Value& root) { root["ServerConfig"]["Database"]["LinkTimeoutSeconds"] = 0; }},
        {"debug as number", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Debug"] = 1; }},
        {"products as object", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Products"] = Json::objectValue; }},
        {"price as text", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Products"][0]["Price"] = "600"; }},
        {"product ID as number", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Products"][0]["ProductID"] = 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value root = config(1);
        c.change(root);
        PaySystem paySystem;
        EXPECT_THROW(paySystem.startup(PT_GI, root), std::runtime_error);
    }
}

TEST_F(PaySystemTest, ProductListIsLoaded)
{
    start();
    EXPECT_EQ(600, mPaySystem->getProductPrice("gem10"));
    EXPECT_EQ(-1, mPaySystem->getProductPrice("gem11"));
    EXPECT_EQ(2u, mPaySystem->getAllProducts().size());
}
