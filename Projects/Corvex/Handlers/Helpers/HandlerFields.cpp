/*
 * Implements the typed readers of settings and of channel JSON, and the signature comparison.
 * readSetting calls PaySystemConfig::noteRead with each key before looking at it; readText and
 * readInt clear their output first and tell absent or null members (MS_Missing) apart from wrongly
 * typed ones (MS_Wrong).
 */
#include "HandlerFields.h"

#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>

#include "JsonReader.h"
#include "PaySystemConfig.h"

const char* const HandlerFields::kNotJson = "IAP verfiy error: pasing response json data failed.";

std::string HandlerFields::readSetting(const Json::Value& options, const char* key)
{
    PaySystemConfig::noteRead(options, key);
    if (!options.isObject()) {
        return std::string();
    }
    // find takes the key's end pointer and returns null for an absent member without adding one.
    const Json::Value* value = options.find(key, key + std::char_traits<char>::length(key));
    if (value == nullptr || value->isNull()) {
        return std::string();
    }
    if (value->isBool()) {
        return value->asBool() ? "true" : "false";
    }
    if (!value->isString()) {
        // A number such as 5 throws too; it is not read as "5".
        throw std::runtime_error(std::string(key) + " is not a string");
    }
    return value->asString();
}

bool HandlerFields::parseJson(const char* data, size_t length, Json::Value* root)
{
    // A null data gets a null end as well, so length is never added to a null pointer.
    return Engine::readJson(data, data == nullptr ? nullptr : data + length, root);
}

HandlerFields::MemberStatus HandlerFields::readText(const Json::Value& object, const char* key, bool booleansAsText,
                                                    std::string* out)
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

HandlerFields::MemberStatus HandlerFields::readInt(const Json::Value& object, const char* key, Engine::Int32* out)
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

bool HandlerFields::signaturesEqual(const std::string& received, const std::string& expected)
{
    // The lengths are compared first, so CRYPTO_memcmp never reads past the end of the shorter
    // string.
    return received.size() == expected.size() && CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}
