#include "CommonCallbackHandler.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "Amount.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemConfig.h"
#include "StringUtils.h"

namespace {

const char* const kSecurityKey = "SecurityKey";

const char* const kAmount = "amount";
const char* const kExtend = "extend";
const char* const kGameOrderNo = "game_orderno";
const char* const kSerialNumber = "serial_number";
const char* const kTimestamp = "timestamp";
const char* const kSign = "sign";
const char* const kResult = "result";
const char* const kServer = "server";
// The one `result` value that reports a completed payment.
const char* const kPaid = "0";

// Every parameter but the signature, in byte order of the names: the order of
// the pieces of the signing string.
const char* const kSignedParameters[] = {
    kAmount, "cp", kExtend, kGameOrderNo, "product_id", "product_num", kResult, kSerialNumber, kServer, kTimestamp,
};

const char* const kSuccessResponse = "{\"result\":\"0\",\"result_desc\":\"ok\"}";
const char* const kFailureResponse = "{\"result\":\"1\",\"result_desc\":\"fail reason\"}";

const char* const kTransactionIDFormat = "%s:%s:%s:%d";
// The payment database keeps transaction IDs of at most this many bytes; a
// longer one would be cut there and could no longer tell two payments apart.
const size_t kMaxTransactionID = 1023;

const char* const kSignError = "the sign is error!!!";
const char* const kNoKeyAtStartup =
    "SecurityKey is missing or empty: every notification of this channel will be refused.";
const char* const kNoKeyRefused = "No SecurityKey configured: notification refused.";
const char* const kAmountRefused = "The amount is refused (%s): %s";
const char* const kNotPaid = "Order %s not credited: the channel reports result %s, not a payment.";
const char* const kTransactionIDTooLong = "The transaction ID would exceed %d bytes: notification refused.";

}  // namespace

CommonCallbackHandler::CommonCallbackHandler(const char* logTag, SigningLog signingLog)
    : mLogger(logTag), mSigningLog(signingLog)
{}

bool CommonCallbackHandler::startup(bool /*isDebug*/, Json::Value& options)
{
    mSecurityKey.clear();
    PaySystemConfig::noteRead(options, kSecurityKey);
    if (options.isObject() && options.isMember(kSecurityKey)) {
        const Json::Value& key = options[kSecurityKey];
        if (!key.isString()) {
            throw std::runtime_error(std::string(kSecurityKey) + " is not a string");
        }
        mSecurityKey = key.asString();
    }
    // A key anyone can guess would let anyone credit payments.
    if (mSecurityKey.empty()) {
        if (PaySystemConfig::firstNotice(kNoKeyAtStartup)) {
            mLogger.error("%s", kNoKeyAtStartup);
        }
        return false;
    }
    return true;
}

bool CommonCallbackHandler::handleRequest(Engine::HTTP::HttpConnection* /*connection*/,
                                          Engine::HTTP::HttpRequest* request, PaySystem::Result* result)
{
    if (request == nullptr || result == nullptr) {
        return false;
    }

    noteReceived(*request, result);

    const std::string signingString = buildSigningString(*request);
    const std::string logged = Engine::logText(signingString);
    if (mSigningLog == SL_WithSeparator) {
        mLogger.log("&%s", logged.c_str());
    }
    mLogger.log("%s", logged.c_str());

    if (mSecurityKey.empty()) {
        mLogger.error("%s", kNoKeyRefused);
        return false;
    }
    const std::string expected = Engine::StringUtils::calMD5(Engine::StringUtils::calMD5(signingString) + mSecurityKey);
    if (!signaturesEqual(request->getParameter(kSign), expected)) {
        mLogger.log("%s", kSignError);
        return false;
    }

    // A signed report of a failed or pending payment is received (the channel
    // hears success and stops sending it) but credits nothing.
    const std::string& status = request->getParameter(kResult);
    if (status != kPaid) {
        mLogger.log(kNotPaid, Engine::logText(request->getParameter(kGameOrderNo)).c_str(),
                    Engine::logText(status).c_str());
        result->mResult = PaySystem::RT_NotPurchased;
        return true;
    }

    const std::string& amount = request->getParameter(kAmount);
    Engine::Int32 money = 0;
    const Amount::Status parsed = Amount::parse(amount, Amount::AS_Hundredths, money);
    // The leading number is read, whatever text follows it. An amount with no
    // number at all is refused rather than credited as 0: crediting it would
    // mark the order paid, and the channel's real notification for it would
    // then be refused as a repeat.
    if (parsed != Amount::AS_Ok) {
        mLogger.error(kAmountRefused, Amount::describe(parsed), Engine::logText(amount).c_str());
        return false;
    }

    // Built from signed fields only, so a channel that repeats a notification
    // repeats its transaction ID, and the core credits the payment once.
    const std::string& gameOrderNo = request->getParameter(kGameOrderNo);
    std::string transactionID;
    if (!buildTransactionID(*request, money, &transactionID)) {
        mLogger.error(kTransactionIDTooLong, static_cast<int>(kMaxTransactionID));
        return false;
    }

    result->mMoney = money;
    result->mOrderSerial = gameOrderNo;
    result->mTransactionID = transactionID;
    result->mProductID = request->getParameter(kExtend);
    result->mPurchaseDate = static_cast<Engine::Int32>(time(nullptr));
    result->mQuantity = 1;
    result->mResult = PaySystem::RT_Ok;
    return true;
}

bool CommonCallbackHandler::buildTransactionID(const Engine::HTTP::HttpRequest& request, Engine::Int32 money,
                                               std::string* transactionID)
{
    char text[kMaxTransactionID + 1];
    const int length =
        snprintf(text, sizeof(text), kTransactionIDFormat, request.getParameter(kTimestamp).c_str(),
                 request.getParameter(kGameOrderNo).c_str(), request.getParameter(kSerialNumber).c_str(), money);
    if (length < 0 || static_cast<size_t>(length) > kMaxTransactionID) {
        return false;
    }
    *transactionID = text;
    return true;
}

void CommonCallbackHandler::noteReceived(const Engine::HTTP::HttpRequest& request, PaySystem::Result* result)
{
    PaySystem::Result::Received& received = result->mReceived;
    received.mOrderSerial = request.getParameter(kGameOrderNo);
    // Only for the log: the channel's own game-server field, the amount when
    // it reads as one, and the transaction ID that a payment would be stored
    // under (none when the amount does not read).
    const long server = std::strtol(request.getParameter(kServer).c_str(), nullptr, 10);
    received.mServerID = server < INT32_MIN || server > INT32_MAX ? 0 : static_cast<Engine::Int32>(server);
    Engine::Int32 money = 0;
    if (Amount::parse(request.getParameter(kAmount), Amount::AS_Hundredths, money) == Amount::AS_Ok) {
        received.mMoney = money;
        buildTransactionID(request, money, &received.mTransactionID);
    }
}

std::string CommonCallbackHandler::genResponseString(bool success)
{
    return success ? kSuccessResponse : kFailureResponse;
}

std::string CommonCallbackHandler::buildSigningString(const Engine::HTTP::HttpRequest& request)
{
    std::string text;
    for (const char* name : kSignedParameters) {
        if (!text.empty()) {
            text += '&';
        }
        text += name;
        text += '=';
        text += request.getParameter(name);
    }
    return text;
}
