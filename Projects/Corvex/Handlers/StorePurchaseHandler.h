#ifndef CORVEX_STOREPURCHASEHANDLER_H
#define CORVEX_STOREPURCHASEHANDLER_H

#include <string>

#include <json/json.h>

#include "ConsoleLogger.h"
#include "HttpCaller.h"
#include "PaySystemHandler.h"

// What the store channels share: their purchases reach the server as records
// that a game server forwards (needPay is true), which the handler checks in
// handleTransaction on its worker thread; they accept no notification on
// their callback path. The readers below check JSON types themselves, since
// JsonCpp would silently turn a wrong type into a value.
//
// Threads (see PaySystemHandler): startup on the main thread;
// handleTransaction on the owning worker thread, which alone uses mCaller;
// handleRequest and genResponseString on an HTTP I/O thread, touching no
// member. No lock of its own.
class StorePurchaseHandler : public PaySystemHandler {
public:
    // Refuses every request on the callback path, touching nothing.
    bool handleRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) final;
    bool needPay() final;

    // Milliseconds a verification call may take in all, from the pay type's
    // "VerifyTimeoutMs" (an integer; missing or 0 keeps the default). A call
    // that runs out of time counts as a failed call.
    static const char* const kVerifyTimeoutSetting;

protected:
    explicit StorePurchaseHandler(const char* logTag);

    // A text setting of the pay type's section: absent or null reads "",
    // true and false read "true" and "false"; any other type throws
    // std::runtime_error, which fails the program's start-up.
    static std::string readSetting(const Json::Value& options, const char* key);
    // Reads kVerifyTimeoutSetting into mCaller. Throws like readSetting.
    void readTimeouts(const Json::Value& options);

    // Logged when a record or an answer is not JSON.
    static const char* const kNotJson;

    // "first:second", the transaction ID of a store purchase, into out;
    // false, with an error line, when it would exceed the 1023 bytes the
    // payment database keeps.
    bool joinTransactionID(const std::string& first, const std::string& second, std::string* out);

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

    Engine::ConsoleLogger mLogger;
    HttpCaller mCaller;
};

#endif
