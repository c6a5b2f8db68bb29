#ifndef CORVEX_NOTIFICATIONHANDLER_H
#define CORVEX_NOTIFICATIONHANDLER_H

#include <string>

#include <json/json.h>

#include "Amount.h"
#include "ConsoleLogger.h"
#include "HandlerFields.h"
#include "CallbackOnlyHandler.h"

// What the channels with a notification protocol of their own have in
// common: they take their order serials from the pay type's order-serial
// procedure, hand out no purchase records, answer with one text for an
// accepted and one for a refused notification, and log under their tag.
// Each channel class adds its startup and handleRequest.
//
// Threads (see PaySystemHandler): startup on the main thread; handleRequest
// and genResponseString on an HTTP I/O thread under the worker's handler lock.
class NotificationHandler : public CallbackOnlyHandler, protected HandlerFields {
public:
    std::string genResponseString(bool success) final;

    // The payment database keeps transaction IDs that these channels build in
    // a buffer of this size, NUL included.
    static const size_t kTransactionIDSize = 512;

protected:
    NotificationHandler(const char* logTag, const char* successText, const char* failureText);

    // Reads the text setting `key` that holds the channel's secret or key
    // into *secret (throws like readSetting). An empty one refuses every
    // notification: that is logged, and the result is false.
    bool readSecret(const Json::Value& options, const char* key, std::string* secret);

    // Formats a transaction ID into *transactionID; false (and *transactionID
    // unchanged) when it would not fit kTransactionIDSize bytes.
    static bool formatTransactionID(std::string* transactionID, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    // The channel's amount text as money: read as an exact decimal at
    // `scale`, truncated toward zero, then multiplied by `factor` (a channel
    // that counts whole units but pays in hundredths). The leading number is
    // read, as atoi and atof read it. Text with no number at all (an empty
    // amount included), a negative, non-finite or hexadecimal amount, or one
    // outside the 32-bit range, logs an error line and gives false: crediting
    // such an amount as 0 would mark the order paid for nothing.
    bool readMoney(const std::string& text, Amount::Scale scale, Engine::Int32 factor, Engine::Int32* money);
    // The same reading without a log line: 0 when readMoney would refuse.
    static Engine::Int32 receivedMoney(const std::string& text, Amount::Scale scale, Engine::Int32 factor);

    // Fills the result's received values, which only the outcome's log line
    // reads: what the notification says, before (or whatever) its checks.
    static void noteReceived(PaySystem::Result* result, const std::string& orderSerial,
                             const std::string& transactionID, Engine::Int32 money);

    // The bytes as one JSON object, read by parseJson; false when they do not
    // parse or hold another kind of value.
    static bool parseJsonObject(const std::string& text, Json::Value* object);

    // Fills `result` as a payment to credit: RT_Ok for orderSerial under
    // transactionID, quantity 1, no product, bought now.
    static void credit(PaySystem::Result* result, const std::string& orderSerial, const std::string& transactionID,
                       Engine::Int32 money);

    // Logs that a notification's status says the payment for orderSerial was
    // not made, so nothing is credited.
    void logNotPaid(const std::string& orderSerial, const char* statusName, const std::string& status);

    // Logged when the data a notification carries is not the JSON object
    // expected.
    static const char* const kPayNotJson;

    Engine::ConsoleLogger mLogger;

private:
    const char* const mSuccessText;
    const char* const mFailureText;
};

#endif
