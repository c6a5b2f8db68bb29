#include <cstdlib>
#include <cstring>

#include "HTTP/HttpRequest.h"
#include "HttpCaller.h"
#include "NotificationHandler.h"
#include "StringUtils.h"

namespace {

const char* const kJsonShapeError = "IAP verfiy error: the order query answer is not an object of texts.";
const char* const kQueryError = "IAP verfiy error: %s [%s].";

// The order query's action: ask about one order.
const char* const kQueryAct = "1";
const char* const kPaid = "1";
const Engine::Int32 kAnswerOk = 1;
const Engine::Int32 kAnswerNoOrder = 11;
const Engine::Int32 kAnswerPaid = 1;
const Engine::Int32 kAnswerPaying = 2;

}  // namespace

// 91 notifies without a signature, so its notification only says which order
// to ask about: the order is confirmed by a signed query to the channel's
// order service, and only what that answer says is credited.
//
// The query is not made on the HTTP I/O thread that received the
// notification: handleRequest marks the result PS_ConfirmOrder and the pay
// type's worker thread calls handleTransaction, which makes the query, before
// it stores the payment. A slow or hanging order service so holds up only this
// pay type's worker, and the two I/O threads keep answering every channel.
//
// What the query decides sets how the channel is answered: an answer that can
// never become a payment (an error code, another app or order, a payment
// status other than paid or paying) is RT_NoOrderSerial or RT_NotPurchased,
// answered as received so that 91 stops sending it; what a repeat can mend (no
// answer, a malformed one, an order not paid yet) is RT_Processing, answered
// with the failure text so that 91 sends it again.
class PaySystemHandler_91 : public NotificationHandler {
public:
    PaySystemHandler_91()
        : NotificationHandler("Handler_91", "{\"ErrorCode\":\"1\",\"ErrorDesc\":\"接收成功\"}",
                              "{\"ErrorCode\":\"0\",\"ErrorDesc\":\"接收失败\"}")
    {}

    // Main thread, start-up. Reads "91_AppID", "91_AppKey" and "VerifyUrl"
    // (the order service, whatever Debug says). An empty app key refuses
    // every notification, which is logged here.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        mAppID = readSetting(options, "91_AppID");
        mVerifyUrl = readSetting(options, "VerifyUrl");
        return readSecret(options, "91_AppKey", &mAppKey);
    }

    // Worker thread, without the handler lock: the order query for the
    // serial in receiptData (up to its first NUL). The channel has one order
    // service, the handler's "VerifyUrl", so the URL given is not used. True
    // only for an order the answer confirms as paid, with the result filled
    // as RT_Ok; otherwise the result tells why: RT_Processing when a later
    // query may still confirm it, RT_NoOrderSerial or RT_NotPurchased when the
    // answer refuses it for good.
    bool handleTransaction(const char* /*verifyUrl*/, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) override
    {
        if (opResult == nullptr) {
            return false;
        }
        opResult->mResult = PaySystem::RT_NotPurchased;
        if (mAppKey.empty()) {
            return false;
        }
        // Until the answer says otherwise, a later query may still confirm it.
        opResult->mResult = PaySystem::RT_Processing;
        const size_t length = receiptData != nullptr && receiptDataLength > 0
                                  ? strnlen(receiptData, static_cast<size_t>(receiptDataLength))
                                  : 0;
        const std::string orderSerial(receiptData != nullptr ? receiptData : "", length);
        const std::string sign = Engine::StringUtils::calMD5(mAppID + kQueryAct + orderSerial + mAppKey);

        std::string answer;
        if (!mCaller.postForm(mVerifyUrl,
                              {{"AppId", mAppID}, {"Act", kQueryAct}, {"CooOrderSerial", orderSerial}, {"Sign", sign}},
                              &answer)) {
            return false;
        }

        Json::Value reply;
        if (!parseJson(answer.data(), answer.size(), &reply)) {
            mLogger.error("%s", kNotJson);
            return false;
        }
        Answer fields;
        if (!reply.isObject() || !readAnswer(reply, &fields)) {
            mLogger.error("%s", kJsonShapeError);
            return false;
        }

        if (std::atoi(fields.errorCode.c_str()) != kAnswerOk) {
            opResult->mResult = std::atoi(fields.errorCode.c_str()) == kAnswerNoOrder ? PaySystem::RT_NoOrderSerial
                                                                                      : PaySystem::RT_NotPurchased;
            mLogger.error(kQueryError, Engine::logText(fields.errorDesc).c_str(), Engine::logText(orderSerial).c_str());
            return false;
        }
        const Engine::Int32 payStatus = std::atoi(fields.payStatus.c_str());
        if (payStatus == kAnswerPaying) {
            return false;
        }
        if (payStatus != kAnswerPaid || fields.appID != mAppID || fields.orderSerial != orderSerial) {
            opResult->mResult = PaySystem::RT_NotPurchased;
            return false;
        }

        Engine::Int32 money = 0;
        if (!readMoney(fields.orderMoney, Amount::AS_Units, 100, &money)) {
            return false;
        }
        std::string transactionID;
        if (!formatTransactionID(&transactionID, "%d:%d:%s:%d:%d:%s:%s", std::atoi(fields.consumeStreamID.c_str()),
                                 std::atoi(fields.merchantID.c_str()), fields.goodsID.c_str(),
                                 std::atoi(fields.originalMoney.c_str()), std::atoi(fields.orderMoney.c_str()),
                                 fields.orderSerial.c_str(), fields.createTime.c_str())) {
            return false;
        }
        credit(opResult, fields.orderSerial, transactionID, money);
        opResult->mQuantity = std::atoi(fields.goodsCount.c_str());
        opResult->mProductID = fields.goodsID;
        return true;
    }

    // HTTP I/O thread, handler lock held. A notification that says paid is
    // accepted for confirmation on the worker thread; any other is answered
    // as received and credits nothing. False only without a request, a
    // result or an app key.
    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            return false;
        }
        // The notification names the order and its game server; its
        // transaction and amount come from the order query.
        noteReceived(result, request->getParameter("CooOrderSerial"), std::string(), 0);
        result->mReceived.mServerID = std::atoi(request->getParameter("Note").c_str());
        if (mAppKey.empty()) {
            return false;
        }
        result->mServerID = std::atoi(request->getParameter("Note").c_str());
        result->mAccount = request->getParameter("Uin");
        const std::string& payStatus = request->getParameter("PayStatus");
        if (payStatus != kPaid) {
            logNotPaid(request->getParameter("CooOrderSerial"), "PayStatus", payStatus);
            result->mResult = PaySystem::RT_NotPurchased;
            return true;
        }
        result->mOrderSerial = request->getParameter("CooOrderSerial");
        result->mResult = PaySystem::RT_Processing;
        result->mPendingStep = PaySystem::Result::PS_ConfirmOrder;
        return true;
    }

private:
    // The members of an order query's answer that are read, as texts.
    struct Answer {
        std::string errorCode, errorDesc, payStatus, appID, orderSerial;
        std::string goodsCount, goodsID, orderMoney, originalMoney, consumeStreamID, merchantID, createTime;
    };

    static bool readAnswer(const Json::Value& reply, Answer* fields)
    {
        const struct {
            const char* name;
            std::string* value;
        } members[] = {
            {"ErrorCode", &fields->errorCode},
            {"ErrorDesc", &fields->errorDesc},
            {"PayStatus", &fields->payStatus},
            {"AppId", &fields->appID},
            {"CooOrderSerial", &fields->orderSerial},
            {"GoodsCount", &fields->goodsCount},
            {"GoodsId", &fields->goodsID},
            {"OrderMoney", &fields->orderMoney},
            {"OriginalMoney", &fields->originalMoney},
            {"ConsumeStreamId", &fields->consumeStreamID},
            {"MerchanId", &fields->merchantID},
            {"CreateTime", &fields->createTime},
        };
        for (const auto& member : members) {
            if (readText(reply, member.name, true, member.value) == MS_Wrong) {
                return false;
            }
        }
        return true;
    }

    std::string mAppID;
    std::string mAppKey;
    std::string mVerifyUrl;
    // Used by handleTransaction on the worker thread only.
    HttpCaller mCaller;
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_91, "PT_91");
