#ifndef CORVEX_PAYMENTOUTCOME_H
#define CORVEX_PAYMENTOUTCOME_H

#include <string>

#include "ConsoleLogger.h"
#include "HTTP/HttpReply.h"
#include "PaySystem.h"
#include "PayType.h"
#include "Types.h"

// The payment worker's words to the log and to its HTTP callers: the line
// that tells what became of each payment, and the replies to a channel and to
// a web order-serial request. Any thread; no lock (the logger is the
// caller's).
namespace PaymentOutcome {

// What became of a payment, told once per notification or purchase record:
// "Pay finished." says only that the channel was answered.
const char kCredited[] = "credited";
const char kRefused[] = "refused by the channel check (signature, key or fields), not credited";
const char kRepeat[] = "a repeat of one stored before, not credited again";
const char kUnknownSerial[] = "for an order serial this server did not issue, kept for the operator, not credited";
const char kNotStored[] = "not stored, the database call failed; not credited";
const char kNotConfirmed[] = "not confirmed by the channel or without an order serial, not credited";
const char kOrderFinished[] = "for an order already paid, not credited again";

// The line names what the result holds; where the handler left a value
// empty (a refused notification, one that reports no payment, an order
// serial nobody issued) it names what the notification said instead.
void logOutcome(Engine::ConsoleLogger& logger, bool isError, const std::string& outcome, PayType payType,
                const PaySystem::Result& result);

// "<what> <code>, not credited".
std::string withCode(const char* what, Engine::Int32 code);
// A result code with its meaning: "result 3 (not purchased), not credited".
std::string withResult(const char* what, Engine::Int32 code);

// The answer to a web order-serial request: HTTP 200 with the serial (maybe
// empty) as the whole body.
Engine::HTTP::HttpReply orderSerialReply(const std::string& orderSerial);

// The answer to a channel: HTTP 200, the result's extra headers in name
// order, `body`.
Engine::HTTP::HttpReply channelReply(const PaySystem::Result& result, const std::string& body);

}  // namespace PaymentOutcome

#endif
