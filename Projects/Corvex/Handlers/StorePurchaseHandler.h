#ifndef CORVEX_STOREPURCHASEHANDLER_H
#define CORVEX_STOREPURCHASEHANDLER_H

#include <string>

#include <json/json.h>

#include "ConsoleLogger.h"
#include "HandlerFields.h"
#include "HttpCaller.h"
#include "PaySystemHandler.h"

// What the store channels share: their purchases reach the server as records
// that a game server forwards (needPay is true), which the handler checks in
// handleTransaction on its worker thread; they accept no notification on
// their callback path.
//
// Threads (see PaySystemHandler): startup on the main thread;
// handleTransaction on the owning worker thread, which alone uses mCaller;
// handleRequest and genResponseString on an HTTP I/O thread, touching no
// member. No lock of its own.
class StorePurchaseHandler : public PaySystemHandler, protected HandlerFields {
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

    // Reads kVerifyTimeoutSetting into mCaller. Throws like readSetting.
    void readTimeouts(const Json::Value& options);

    // "first:second", the transaction ID of a store purchase, into out;
    // false, with an error line, when it would exceed the 1023 bytes the
    // payment database keeps.
    bool joinTransactionID(const std::string& first, const std::string& second, std::string* out);

    Engine::ConsoleLogger mLogger;
    HttpCaller mCaller;
};

#endif
