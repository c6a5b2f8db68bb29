#ifndef CORVEX_COMMONCALLBACKHANDLER_H
#define CORVEX_COMMONCALLBACKHANDLER_H

#include <string>

#include "ConsoleLogger.h"
#include "HandlerFields.h"
#include "CallbackOnlyHandler.h"

namespace Engine {
namespace HTTP {
class HttpRequest;
}  // namespace HTTP
}  // namespace Engine

// The callback that many channels share: an HTTP notification of eleven
// parameters signed with a double MD5 over the sorted parameters and a key
// the channel and the operator share. Every channel of this family is a small
// class that derives from this one and gives its log tag (and, for one
// channel, its way of logging the signing string); the protocol lives here
// alone.
//
// The channels hand out no purchase records (needPay is false) and take their
// order serials from the pay type's order-serial procedure, which come back as
// `game_orderno`.
//
// Threads (see PaySystemHandler): startup on the main thread; handleRequest and
// genResponseString on an HTTP I/O thread under the worker's handler lock.
// After startup the handler only reads its key, so it needs no lock of its own.
class CommonCallbackHandler : public CallbackOnlyHandler, protected HandlerFields {
public:
    // How the signing string reaches the log.
    enum SigningLog {
        SL_Once,           // the signing string, once
        SL_WithSeparator,  // first with a leading "&" (each piece written as "&name=value"), then without it
    };

    // Main thread, start-up. Reads the string `SecurityKey` of the pay type's
    // section ("" when missing). An empty key refuses every notification; that
    // is logged here and the result is false. A key that is not a string
    // throws std::runtime_error, which fails the program's start-up.
    bool startup(bool isDebug, Json::Value& options) override;
    // HTTP I/O thread, handler lock held. Checks the signature and, when it
    // holds, `result` is "0" and the amount is a number that can be paid
    // (empty or non-numeric amounts are refused and logged), fills `result` as
    // RT_Ok and returns true. A signed notification with another `result` is
    // logged and returns true with RT_NotPurchased: answered with the success
    // text, nothing stored. Anything else returns false and credits nothing.
    // Whatever the outcome, the result's mReceived holds what the notification
    // said, for the outcome's log line.
    bool handleRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override;
    std::string genResponseString(bool success) override;

    // The text the signature covers: the ten signed parameters in byte order of
    // their names, each as "name=value" with the value exactly as received
    // (missing ones empty), joined by "&". Any thread.
    static std::string buildSigningString(const Engine::HTTP::HttpRequest& request);

protected:
    explicit CommonCallbackHandler(const char* logTag, SigningLog signingLog = SL_Once);

private:
    // The transaction ID of a payment: "timestamp:game_orderno:serial_number:money";
    // false when it would not fit the payment database.
    static bool buildTransactionID(const Engine::HTTP::HttpRequest& request, Engine::Int32 money,
                                   std::string* transactionID);
    // Fills the result's received values from the notification, checked or not.
    static void noteReceived(const Engine::HTTP::HttpRequest& request, PaySystem::Result* result);

    std::string mSecurityKey;
    Engine::ConsoleLogger mLogger;
    const SigningLog mSigningLog;
};

#endif
