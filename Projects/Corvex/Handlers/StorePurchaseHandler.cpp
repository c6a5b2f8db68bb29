#include "StorePurchaseHandler.h"

#include <memory>
#include <stdexcept>

#include "PaySystemConfig.h"

const char* const StorePurchaseHandler::kVerifyTimeoutSetting = "VerifyTimeoutMs";
const char* const StorePurchaseHandler::kNotJson = "IAP verfiy error: pasing response json data failed.";

namespace {

const size_t kMaxTransactionID = 1023;
const char* const kTransactionIDTooLong = "IAP verify error: the transaction ID would exceed %d bytes.";

}  // namespace

StorePurchaseHandler::StorePurchaseHandler(const char* logTag) : mLogger(logTag) {}

bool StorePurchaseHandler::handleRequest(Engine::HTTP::HttpConnection* /*connection*/,
                                         Engine::HTTP::HttpRequest* /*request*/, PaySystem::Result* /*result*/)
{
    return false;
}

bool StorePurchaseHandler::needPay()
{
    return true;
}

std::string StorePurchaseHandler::readSetting(const Json::Value& options, const char* key)
{
    if (!options.isObject()) {
        return std::string();
    }
    const Json::Value* value = options.find(key, key + std::char_traits<char>::length(key));
    if (value == nullptr || value->isNull()) {
        return std::string();
    }
    if (value->isBool()) {
        return value->asBool() ? "true" : "false";
    }
    if (!value->isString()) {
        throw std::runtime_error(std::string(key) + " is not a string");
    }
    return value->asString();
}

void StorePurchaseHandler::readTimeouts(const Json::Value& options)
{
    const Engine::Int32 totalMs = PaySystemConfig::getInt(options, kVerifyTimeoutSetting, 0, "handler section");
    mCaller.setTimeouts(0, totalMs);
}

bool StorePurchaseHandler::joinTransactionID(const std::string& first, const std::string& second, std::string* out)
{
    if (first.size() + 1 + second.size() > kMaxTransactionID) {
        mLogger.error(kTransactionIDTooLong, static_cast<int>(kMaxTransactionID));
        return false;
    }
    *out = first + ":" + second;
    return true;
}

bool StorePurchaseHandler::parseJson(const char* data, size_t length, Json::Value* root)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    *root = Json::Value();
    return data != nullptr && reader->parse(data, data + length, root, nullptr);
}

StorePurchaseHandler::MemberStatus StorePurchaseHandler::readText(const Json::Value& object, const char* key,
                                                                  bool booleansAsText, std::string* out)
{
    out->clear();
    if (!object.isObject()) {
        return MS_Wrong;
    }
    const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
    if (value == nullptr || value->isNull()) {
        return MS_Missing;
    }
    if (value->isString()) {
        *out = value->asString();
        return MS_Read;
    }
    if (booleansAsText && value->isBool()) {
        *out = value->asBool() ? "true" : "false";
        return MS_Read;
    }
    return MS_Wrong;
}

StorePurchaseHandler::MemberStatus StorePurchaseHandler::readInt(const Json::Value& object, const char* key,
                                                                 Engine::Int32* out)
{
    *out = 0;
    if (!object.isObject()) {
        return MS_Wrong;
    }
    const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
    if (value == nullptr || value->isNull()) {
        return MS_Missing;
    }
    // An integral real such as 2.0 counts as the integer it is; text,
    // booleans and fractions do not.
    if (!value->isInt()) {
        return MS_Wrong;
    }
    *out = value->asInt();
    return MS_Read;
}
