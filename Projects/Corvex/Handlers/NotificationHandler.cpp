/*
 * Supplies what the channel handlers share: a fixed reply text per outcome, reading of the secret
 * setting with a once-only error, bounded formatting of transaction IDs, and amount reading with a
 * scale and a multiplier. readMoney and receivedMoney share scaledMoney and differ only in logging
 * refusals. noteReceived fills the values for the outcome's log line, and credit fills the result
 * as a payment bought now.
 */
#include "NotificationHandler.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>

#include "PaySystemConfig.h"

const char* const NotificationHandler::kPayNotJson = "Pay verfiy error: pasing response json data failed.";

NotificationHandler::NotificationHandler(const char* logTag, const char* successText, const char* failureText)
    : mLogger(logTag), mSuccessText(successText), mFailureText(failureText)
{}

void NotificationHandler::credit(PaySystem::Result* result, const std::string& orderSerial,
                                 const std::string& transactionID, Engine::Int32 money)
{
    result->mOrderSerial = orderSerial;
    result->mTransactionID = transactionID;
    result->mMoney = money;
    result->mQuantity = 1;
    result->mProductID.clear();
    result->mPurchaseDate = static_cast<Engine::Int32>(time(nullptr));
    result->mResult = PaySystem::RT_Ok;
}

std::string NotificationHandler::genResponseString(bool success)
{
    return success ? mSuccessText : mFailureText;
}

// Logs only when firstNotice sees key+" missing" for the first time, the same text
// SignedNotification::keyIsSet uses. The false result comes on every call with an empty secret.
bool NotificationHandler::readSecret(const Json::Value& options, const char* key, std::string* secret)
{
    *secret = readSetting(options, key);
    if (secret->empty()) {
        if (PaySystemConfig::firstNotice(std::string(key) + " missing")) {
            mLogger.error("%s is missing or empty: every notification of this channel will be refused.", key);
        }
        return false;
    }
    return true;
}

bool NotificationHandler::formatTransactionID(std::string* transactionID, const char* format, ...)
{
    char buffer[kTransactionIDSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    // vsnprintf returns the full length needed, or a negative value on error. A length of 512 or
    // more means the text was truncated, so IDs of up to 511 characters are accepted.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return false;
    }
    transactionID->assign(buffer, static_cast<size_t>(length));
    return true;
}

namespace {

Amount::Status scaledMoney(const std::string& text, Amount::Scale scale, Engine::Int32 factor, Engine::Int32* money)
{
    Engine::Int32 scaled = 0;
    Amount::Status status = Amount::parse(text, scale, scaled);
    // The 64-bit product is range-checked before narrowing: 30000000 units times 100 is
    // 3000000000, above 2147483647, and is refused. A negative factor fails the product < 0 test.
    const Engine::Int64 product = static_cast<Engine::Int64>(scaled) * factor;
    if (status == Amount::AS_Ok && (product < 0 || product > std::numeric_limits<Engine::Int32>::max())) {
        status = Amount::AS_OutOfRange;
    }
    // Written only on success, which keeps receivedMoney's 0 for refused text.
    if (status == Amount::AS_Ok) {
        *money = static_cast<Engine::Int32>(product);
    }
    return status;
}

}  // namespace

bool NotificationHandler::readMoney(const std::string& text, Amount::Scale scale, Engine::Int32 factor,
                                    Engine::Int32* money)
{
    const Amount::Status status = scaledMoney(text, scale, factor, money);
    if (status != Amount::AS_Ok) {
        mLogger.error("The amount is refused (%s): %s", Amount::describe(status), Engine::logText(text).c_str());
        return false;
    }
    return true;
}

Engine::Int32 NotificationHandler::receivedMoney(const std::string& text, Amount::Scale scale, Engine::Int32 factor)
{
    Engine::Int32 money = 0;
    return scaledMoney(text, scale, factor, &money) == Amount::AS_Ok ? money : 0;
}

void NotificationHandler::noteReceived(PaySystem::Result* result, const std::string& orderSerial,
                                       const std::string& transactionID, Engine::Int32 money)
{
    result->mReceived.mOrderSerial = orderSerial;
    result->mReceived.mTransactionID = transactionID;
    result->mReceived.mMoney = money;
}

void NotificationHandler::logNotPaid(const std::string& orderSerial, const char* statusName, const std::string& status)
{
    mLogger.log("Order %s not credited: the channel reports %s %s, not a payment.",
                Engine::logText(orderSerial).c_str(), statusName, Engine::logText(status).c_str());
}

bool NotificationHandler::parseJsonObject(const std::string& text, Json::Value* object)
{
    // A valid JSON array or number parses but is refused by isObject.
    return parseJson(text.data(), text.size(), object) && object->isObject();
}
