/*
 * Checks signed payment notifications as one Descriptor describes them. startup stores the key
 * setting and the optional match setting in mSettings and returns whether the key is set.
 * handleRequest runs check and remembers in mLastCredited whether the request was credited;
 * genResponseString reads that flag, so it must follow the handleRequest of the same request.
 * check runs in a fixed order: required fields, the match field, an early status refusal, the
 * signature, the paid status, derive, and then the credit.
 */
#include "DigestNotificationHandler.h"

#include "HTTP/HttpRequest.h"
#include "HandlerFields.h"

using SignedNotification::fieldOf;
using SignedNotification::Fields;
using SignedNotification::loggable;

namespace {

const char* const kFieldLine = "key:%s == value:%s";
// The matched field holds a setting of ours; its value stays out of the log.
const char* const kHiddenValue = "(not logged)";

}  // namespace

DigestNotificationHandler::DigestNotificationHandler(const Descriptor& descriptor)
    : mDescriptor(descriptor), mLogger(descriptor.logTag)
{}

bool DigestNotificationHandler::startup(bool /*isDebug*/, Json::Value& options)
{
    mSettings.clear();
    // Settings are reread on each startup; mSettings holds only the key and the match setting.
    mSettings[mDescriptor.keySetting] = HandlerFields::readSetting(options, mDescriptor.keySetting);
    if (mDescriptor.matchSetting != nullptr) {
        mSettings[mDescriptor.matchSetting] = HandlerFields::readSetting(options, mDescriptor.matchSetting);
    }
    for (const char* name : mDescriptor.unusedSettings) {
        HandlerFields::readSetting(options, name);
    }
    // Cleared so that a reply before any request is never taken as following a credit.
    mLastCredited = false;
    return SignedNotification::keyIsSet(mSettings[mDescriptor.keySetting], mDescriptor.keySetting, mLogger);
}

bool DigestNotificationHandler::handleRequest(Engine::HTTP::HttpConnection* /*connection*/,
                                              Engine::HTTP::HttpRequest* request, PaySystem::Result* result)
{
    // Reset before the null checks so that a refused request never inherits an earlier credit.
    mLastCredited = false;
    if (request == nullptr || result == nullptr) {
        return false;
    }
    const bool accepted = check(request->mParameters, *result);
    mLastCredited = accepted && result->mResult == PaySystem::RT_Ok;
    return accepted;
}

bool DigestNotificationHandler::check(const Fields& parameters, PaySystem::Result& result)
{
    const Descriptor& d = mDescriptor;
    // Named in the outcome's log line whatever the checks decide.
    Fields said = parameters;
    if (d.derive != nullptr) {
        // Derived here only for the received values; the result is ignored and no logger is given,
        // so nothing is logged or refused at this step.
        d.derive(said, nullptr);
    }
    SignedNotification::noteReceived(d.credit, said, result);
    for (const char* name : d.required) {
        // An empty value counts as missing.
        if (fieldOf(parameters, name).empty()) {
            return false;
        }
    }
    if (d.matchField != nullptr && fieldOf(parameters, d.matchField) != mSettings[d.matchSetting]) {
        mLogger.log("%s", d.mismatchLog);
        return false;
    }
    const bool hasStatus = d.status.field != nullptr;
    const bool paid = hasStatus && fieldOf(parameters, d.status.field) == d.status.paid;
    // Some channels refuse an unpaid status before checking the signature, so the refusal is plain
    // and the channel is not told the notification arrived.
    if (hasStatus && d.status.refusedBeforeSignature && !paid) {
        mLogger.log("%s", d.status.refusedLog);
        return false;
    }

    const std::string& key = mSettings[d.keySetting];
    const SignedNotification::SigningText signing = SignedNotification::buildSigningText(d.signing, parameters, key);
    if (d.logEachField) {
        for (const auto& field : parameters) {
            const bool hidden = d.matchField != nullptr && field.first == d.matchField;
            mLogger.log(kFieldLine, loggable(field.first).c_str(),
                        hidden ? kHiddenValue : loggable(field.second).c_str());
        }
    }
    if (d.signingLogPrefix != nullptr) {
        mLogger.log("%s%s", d.signingLogPrefix, loggable(signing.logged).c_str());
    }
    const std::string& received = fieldOf(parameters, d.signField);
    if (d.logReceivedSign) {
        mLogger.log("sign:%s", loggable(received).c_str());
    }
    if (key.empty()) {
        SignedNotification::logNoKeyRefusal(d.keySetting, mLogger);
        return false;
    }
    // A maxSigningLength of 0 means no limit; a signing text over the limit counts as a bad
    // signature.
    const bool fits = d.maxSigningLength == 0 || signing.text.size() <= d.maxSigningLength;
    if (!fits || !HandlerFields::signaturesEqual(received, SignedNotification::digestOf(d.digest, signing.text))) {
        logSignFailure(received, signing.logged);
        return false;
    }

    // Only a signed, unpaid notification returns true with RT_NotPurchased.
    if (hasStatus && !paid) {
        // Received and signed, so the channel is told so and stops sending;
        // only a paid status is ever credited.
        SignedNotification::logNotPaid(fieldOf(parameters, d.credit.orderSerial), d.status.field,
                                       fieldOf(parameters, d.status.field), mLogger);
        result.mResult = PaySystem::RT_NotPurchased;
        return true;
    }

    Fields fields = parameters;
    // The second derive runs on a fresh copy with the logger and can refuse the notification.
    if (d.derive != nullptr && !d.derive(fields, &mLogger)) {
        return false;
    }
    switch (SignedNotification::credit(d.credit, fields, result, mLogger)) {
    case SignedNotification::CS_Credited:
        return true;
    case SignedNotification::CS_TooLong:
        // A transaction ID that would be too long is logged the same way as a bad signature.
        logSignFailure(received, signing.logged);
        return false;
    case SignedNotification::CS_AmountRefused:
        return false;
    }
    // Reached only by a value outside the listed outcomes.
    return false;
}

void DigestNotificationHandler::logSignFailure(const std::string& received, const std::string& signingString)
{
    const Descriptor& d = mDescriptor;
    std::string line = d.signFailureText;
    // SFL_WithReceived adds the received signature; SFL_WithReceivedAndBody adds both the
    // signature and the signing text.
    if (d.signFailureLog == SFL_WithReceived) {
        line += " [" + loggable(received) + "]";
    } else if (d.signFailureLog == SFL_WithReceivedAndBody) {
        line += " sign " + loggable(received) + " body " + loggable(signingString);
    }
    if (d.signFailureIsError) {
        mLogger.error("%s", line.c_str());
    } else {
        mLogger.log("%s", line.c_str());
    }
}

std::string DigestNotificationHandler::genResponseString(bool success)
{
    // For example, with successReplyNeedsCredit set, a signed unpaid notification passes true here
    // but gets failureReply, since mLastCredited is false.
    const bool succeeded = success && (!mDescriptor.successReplyNeedsCredit || mLastCredited);
    return succeeded ? mDescriptor.successReply : mDescriptor.failureReply;
}
