#ifndef CORVEX_HANDLERFIELDS_H
#define CORVEX_HANDLERFIELDS_H

#include <string>

#include <json/json.h>

#include "Types.h"

// Readers of what the channel handlers are given: their settings in cx.json,
// the JSON a channel sends, and signature texts. JsonCpp would silently turn
// a wrong type into a value, so the readers check types themselves. A handler
// base takes them in as a protected base, so that every handler calls them by
// their plain names; other code names them as HandlerFields::readSetting and so
// on. Pure functions: any thread.
class HandlerFields {
public:
    // A text setting of the pay type's section: absent or null reads "",
    // true and false read "true" and "false"; any other type throws
    // std::runtime_error, which fails the program's start-up.
    static std::string readSetting(const Json::Value& options, const char* key);

    // Logged when a purchase record or an order query's answer is not JSON.
    static const char* const kNotJson;

    // Parses length bytes as JSON; false when they are not JSON.
    static bool parseJson(const char* data, size_t length, Json::Value* root);

    enum MemberStatus {
        MS_Read,     // present with the type asked for
        MS_Missing,  // absent or null; the output is "" or 0
        MS_Wrong,    // present with another type; the output is "" or 0
    };
    // A text member; with booleansAsText, true and false read as text.
    static MemberStatus readText(const Json::Value& object, const char* key, bool booleansAsText, std::string* out);
    // An integral number member that fits 32 bits.
    static MemberStatus readInt(const Json::Value& object, const char* key, Engine::Int32* out);

    // Same length and same bytes, in a time that does not depend on where
    // they first differ.
    static bool signaturesEqual(const std::string& received, const std::string& expected);
};

#endif
