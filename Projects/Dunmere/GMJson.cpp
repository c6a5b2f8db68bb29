/*
 * Reads JSON values strictly: null and booleans map to fixed values, and any other mismatched type
 * throws std::runtime_error naming the value.
 */
#include "GMJson.h"

#include <stdexcept>

Engine::Int32 readJsonInt(const Json::Value& value, const std::string& name)
{
    if (value.isNull()) {
        return 0;
    }
    // Booleans are tested first because isInt is false for them, so true yields 1.
    if (value.isBool()) {
        return value.asBool() ? 1 : 0;
    }
    if (!value.isInt()) {
        throw std::runtime_error(name + " is not a 32-bit integer");
    }
    return value.asInt();
}

std::string readJsonText(const Json::Value& value, const std::string& name)
{
    if (value.isNull()) {
        return std::string();
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    if (!value.isString()) {
        throw std::runtime_error(name + " is not a text");
    }
    return value.asString();
}
