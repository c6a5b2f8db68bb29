#ifndef CORVEX_DIGESTNOTIFICATIONHANDLER_H
#define CORVEX_DIGESTNOTIFICATIONHANDLER_H

#include <map>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "CallbackOnlyHandler.h"
#include "SignedNotification.h"

// The channels that sign their notification's request parameters with an MD5
// or SHA-1 digest and a key the channel shares with the operator, each in a
// layout of its own: a fixed list of fields, or every parameter in byte order
// of the names. Each channel is a small class that hands this one its
// Descriptor: the layout, the checks it makes before and after the signature,
// where the credited payment's values come from, its log lines and replies.
// The check itself is written once, here.
//
// The channels hand out no purchase records (needPay is false) and take their
// order serials from the pay type's order-serial procedure.
//
// Threads (see PaySystemHandler): startup on the main thread; handleRequest and
// genResponseString on an HTTP I/O thread under the worker's handler lock, so
// the one piece of state kept between them (whether the last notification was
// credited) needs no lock of its own. Settings are fixed after startup.
class DigestNotificationHandler : public CallbackOnlyHandler {
public:
    // How a refused signature is logged (the expected signature never is).
    enum SignFailureLog {
        SFL_Text,                 // the text alone
        SFL_WithReceived,         // "<text> [<received signature>]"
        SFL_WithReceivedAndBody,  // "<text> sign <received> body <signing string without the key>"
    };

    // The payment status a channel signs, when it signs one. Only `paid`
    // credits the payment.
    struct StatusRule {
        const char* field = nullptr;  // null: no status is signed
        const char* paid = "";
        // Checked before the signature and refused (failure reply) with
        // refusedLog; otherwise checked after it and acknowledged (success
        // reply) with nothing credited, so the channel stops sending it.
        bool refusedBeforeSignature = false;
        const char* refusedLog = "";
    };

    struct Descriptor {
        const char* logTag = "";
        // The signing key's setting; an empty key refuses every notification.
        const char* keySetting = "";
        // Settings read at start-up only so that a value of the wrong type fails it.
        std::vector<const char*> unusedSettings;
        SignedNotification::Digest digest = SignedNotification::DG_MD5;
        SignedNotification::SigningLayout signing;
        // Longest signing string accepted; 0 for no limit. Longer ones are
        // refused as a signature that does not match.
        size_t maxSigningLength = 0;
        const char* signField = "sign";

        // Fields that must be present and not empty, refused without a log line.
        std::vector<const char*> required;
        // A field that must equal a setting (refused with mismatchLog).
        const char* matchField = nullptr;
        const char* matchSetting = nullptr;
        const char* mismatchLog = "";
        StatusRule status;

        // Log lines around the signature: every field as "key:%s == value:%s",
        // the signing string (without the key) after a prefix, the received
        // signature.
        bool logEachField = false;
        const char* signingLogPrefix = nullptr;
        bool logReceivedSign = false;
        const char* signFailureText = "";
        SignFailureLog signFailureLog = SFL_Text;
        bool signFailureIsError = true;

        // Runs after the signature holds: adds derived fields for the credit
        // rule, or refuses (false) after logging why. Also runs before the
        // checks with a null logger, silent, to name what was received.
        bool (*derive)(SignedNotification::Fields& fields, Engine::ConsoleLogger* logger) = nullptr;
        SignedNotification::CreditRule credit;

        const char* successReply = "";
        const char* failureReply = "";
        // The success reply only follows a credited notification: a channel
        // whose reply is a state the last notification set.
        bool successReplyNeedsCredit = false;
    };

    // Main thread, start-up. Reads the settings; an empty key is logged and
    // gives false. A setting of the wrong type throws std::runtime_error.
    bool startup(bool isDebug, Json::Value& options) override;
    // HTTP I/O thread, handler lock held. True with RT_Ok: credited. True with
    // RT_NotPurchased: a signed status that is not paid, acknowledged. False:
    // refused.
    bool handleRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override;
    std::string genResponseString(bool success) override;

protected:
    explicit DigestNotificationHandler(const Descriptor& descriptor);

private:
    bool check(const SignedNotification::Fields& fields, PaySystem::Result& result);
    void logSignFailure(const std::string& received, const std::string& signingString);

    const Descriptor& mDescriptor;
    std::map<std::string, std::string> mSettings;
    bool mLastCredited = false;
    Engine::ConsoleLogger mLogger;
};

#endif
