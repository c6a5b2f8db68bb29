/*
 * Defines the shared channel script and a fake pay-system handler registered under "PT_GI". Each
 * instance takes an index from gHandlersMade when it is built. handleTransaction and
 * needCreateOrderSerial read the script and record their calls in gChannel under gChannelMutex, so
 * a test sets the script before it acts and reads the records afterwards. handleRequest reads only
 * the request's query parameters and touches no shared state.
 */
#include "FakeChannelFixture.h"

#include <algorithm>
#include <cstdlib>

#include "HTTP/HttpConnection.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemHandler.h"

std::mutex gChannelMutex;
ChannelScript gChannel;
int gHandlersMade = 0;

namespace {

// A channel whose notifications carry their payment in plain parameters:
// "order", "tx", "money", and "verdict" ("ok", "reject" or "short").
class PaySystemHandler_Fake : public PaySystemHandler {
public:
    PaySystemHandler_Fake()
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // Indexes follow construction order: the first handler gets 0, the second 1. serialAskedOf
        // uses them to tell which worker was asked.
        mIndex = gHandlersMade++;
    }

    bool startup(bool, Json::Value&) override { return false; }

    bool handleTransaction(const char*, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) override
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // The callback runs while gChannelMutex is held, so it must not lock that mutex itself.
        // Clearing it afterwards makes it run only once.
        if (gChannel.duringCheck) {
            gChannel.duringCheck();
            gChannel.duringCheck = nullptr;
        }
        const size_t call = static_cast<size_t>(gChannel.transactionCalls++);
        gChannel.receipts.push_back(std::string(receiptData, static_cast<size_t>(receiptDataLength)));
        const auto& results = gChannel.transactionResults;
        // The index is capped at the last entry: with results {RT_Ok, RT_NotEnough}, call 0 gets
        // RT_Ok and every later call gets RT_NotEnough.
        opResult->mResult = results[std::min(call, results.size() - 1)];
        // The fake's records name their order serial and nothing else.
        opResult->mOrderSerial = std::string(receiptData, static_cast<size_t>(receiptDataLength));
        // Product, transaction, date and quantity are filled only for RT_Ok; any other outcome
        // carries just the order serial.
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
        // "reject" returns before the result is filled. Any verdict other than "reject" or
        // "short", including a missing one, yields RT_Ok.
        if (verdict == "reject") {
            return false;
        }
        result->mResult = verdict == "short" ? PaySystem::RT_NotEnough : PaySystem::RT_Ok;
        result->mOrderSerial = request->getParameter("order");
        result->mTransactionID = request->getParameter("tx");
        result->mProductID = "gem10";
        result->mPurchaseDate = 1700000001;
        result->mQuantity = 1;
        // atoi gives 0 when "money" is missing or not a number.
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

}  // namespace
