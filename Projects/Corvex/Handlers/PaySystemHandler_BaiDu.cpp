/*
 * Checks BaiDu payment notifications and builds BaiDu's replies. check gathers the five signed
 * fields from the parameters or the body and notes the received values for the log. It then
 * refuses in turn a missing field, a foreign AppID, a missing key and a bad signature. After that
 * it decodes Content to read the amount, product and status, and credits only a paid status. Each
 * outcome stores a reply code and message through setReply, and genResponseString, called after
 * handleRequest, turns that stored state into the signed reply.
 */
#include "PaySystemHandler_BaiDu.h"

#include <vector>

#include <json/json.h>

#include "HTTP/HttpRequest.h"
#include "JsonReader.h"
#include "HandlerFields.h"
#include "JsonWriter.h"
#include "SignedNotification.h"
#include "StringUtils.h"

using SignedNotification::fieldOf;
using SignedNotification::Fields;
using SignedNotification::loggable;

namespace {

const char* const kAppID = "AppID";
const char* const kOrderSerial = "OrderSerial";
const char* const kCooperatorOrderSerial = "CooperatorOrderSerial";
const char* const kContent = "Content";
const char* const kSign = "Sign";
const char* const kFieldNames[] = {kAppID, kOrderSerial, kCooperatorOrderSerial, kContent, kSign};

const char* const kOrderMoney = "OrderMoney";
const char* const kMerchandiseName = "MerchandiseName";
const char* const kOrderStatus = "OrderStatus";

// A longer signing text is refused as a bad signature before any MD5 is computed.
const size_t kMaxSigningString = 1023;

// Reply messages, GBK bytes as BaiDu reads them.
const char* const kSucceeded = "\xB3\xC9\xB9\xA6";                      // "success"
const char* const kBadParameters = "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3";  // "parameter error"
const char* const kBadAppID = "AppID\xCE\xDE\xD0\xA7";                  // "AppID invalid"
const char* const kBadSign = "Sign\xCE\xDE\xD0\xA7";                    // "Sign invalid"
const char* const kUnknown = "unknown";
const char* const kVerifyError = "verfiy error";

// The code sent in the reply. Codes 2 and 3 each stand for two different kinds of refusal.
enum ReplyCode {
    RC_Succeeded = 1,
    RC_BadAppIDOrContent = 2,
    RC_BadSignOrValue = 3,
    RC_BadParameters = 4,
};

const char* const kContentNotJson = "Pay verfiy error: pasing response json data failed.";
const char* const kWrongMemberType = "String to Json is error!!!";

// The signed fields in signing order; Sign itself is left out of the text it signs.
const SignedNotification::SigningLayout& signingLayout()
{
    static const SignedNotification::SigningLayout layout = [] {
        SignedNotification::SigningLayout l;
        l.fields = {kAppID, kOrderSerial, kCooperatorOrderSerial, kContent};
        return l;
    }();
    return layout;
}

// Shared by noteReceived and the credit, so the logged values match what is credited. The order
// serial is the game's CooperatorOrderSerial, the amount is read as hundredths, and the
// transaction joins the two serials and the money after "1:", capped at 1023.
const SignedNotification::CreditRule& creditRule()
{
    static const SignedNotification::CreditRule rule = [] {
        SignedNotification::CreditRule r;
        r.orderSerial = kCooperatorOrderSerial;
        r.productID = kMerchandiseName;
        r.amount = kOrderMoney;
        r.money = SignedNotification::MR_Hundredths;
        r.transaction.prefix = "1:";
        r.transaction.parts = {kCooperatorOrderSerial, kOrderSerial};
        r.transaction.withMoney = true;
        r.transaction.maxLength = 1023;
        return r;
    }();
    return rule;
}

// The five fields from the body read as a form of its own: pieces between
// "&", each a name and a value around its one "="; taken only when all five
// names are there, Content percent-decoded (left empty when it cannot be).
void readBodyFields(const std::string& body, Fields& fields)
{
    // A piece that does not split into exactly two parts is dropped, and a later piece with the
    // same name overwrites an earlier one.
    std::vector<std::string> pieces;
    Engine::StringUtils::splitString(body, "&", pieces);
    Fields form;
    for (const std::string& piece : pieces) {
        std::vector<std::string> parts;
        Engine::StringUtils::splitString(piece, "=", parts);
        if (parts.size() == 2) {
            form[parts[0]] = parts[1];
        }
    }
    for (const char* name : kFieldNames) {
        // If any name is missing, the caller's fields stay as they were (empty from check), so the
        // presence check refuses the notification.
        if (form.find(name) == form.end()) {
            return;
        }
    }
    // Every form member is taken, including names beyond the five, and then Content is replaced by
    // its decoded text.
    fields = form;
    // Decodes from the untouched form copy into fields, so source and destination never overlap.
    if (!SignedNotification::urlDecode(fieldOf(form, kContent), fields[kContent])) {
        fields[kContent].clear();
    }
}

// The signed status as a log text.
std::string statusText(const Json::Value& status)
{
    if (status.isString()) {
        return status.asString();
    }
    // A non-string status is written as JSON, for example 2 as "2", and its trailing newline is
    // cut so the log line stays whole.
    std::string text = Engine::writeJson(status);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string decodeContent(const std::string& content)
{
    Engine::Int32 length = 0;
    return Engine::StringUtils::b64Decode(content.data(), static_cast<Engine::Int32>(content.size()), length);
}

// Fills the result's received values for the outcome's log line, before any
// check: the amount is read from the content when it decodes, silently.
void noteReceived(Fields fields, PaySystem::Result& result)
{
    Json::Value root;
    if (!Engine::readJson(decodeContent(fieldOf(fields, kContent)), &root) || !root.isObject() ||
        !SignedNotification::readJsonText(root, kOrderMoney, fields[kOrderMoney])) {
        fields.erase(kOrderMoney);
    }
    SignedNotification::noteReceived(creditRule(), fields, result);
}

bool isPaid(const Json::Value& status)
{
    // The string "1" and any number equal to 1 are paid; "01", 2 and a missing member (null) are
    // not.
    return (status.isString() && status.asString() == "1") || (status.isNumeric() && status.asDouble() == 1.0);
}

}  // namespace

PaySystemHandler_BaiDu::PaySystemHandler_BaiDu() : mLogger("Handler_BaiDu") {}

bool PaySystemHandler_BaiDu::startup(bool /*isDebug*/, Json::Value& options)
{
    mAppID = HandlerFields::readSetting(options, kAppID);
    mSecretKey = HandlerFields::readSetting(options, "SecretKey");
    HandlerFields::readSetting(options, "AppKey");
    HandlerFields::readSetting(options, "VerifyUrl");
    // The reply state starts as success with an empty message.
    mResultCode = RC_Succeeded;
    mResultMsg.clear();
    return SignedNotification::keyIsSet(mSecretKey, "SecretKey", mLogger);
}

bool PaySystemHandler_BaiDu::handleRequest(Engine::HTTP::HttpConnection* /*connection*/,
                                           Engine::HTTP::HttpRequest* request, PaySystem::Result* result)
{
    if (request == nullptr || result == nullptr) {
        // The reply state is set even here, so genResponseString still has a reply to build.
        setReply(RC_BadParameters, kUnknown);
        return false;
    }
    return check(*request, *result);
}

bool PaySystemHandler_BaiDu::check(Engine::HTTP::HttpRequest& request, PaySystem::Result& result)
{
    Fields fields;
    // The body is read only when the request has no parameters at all.
    if (!request.mParameters.empty()) {
        for (const char* name : kFieldNames) {
            fields[name] = request.getParameter(name);
        }
    } else {
        readBodyFields(request.mRequestBody, fields);
    }
    // The received values are noted before any check, so a refused notification is logged with
    // what it carried.
    noteReceived(fields, result);
    const std::string& appID = fieldOf(fields, kAppID);
    const std::string& sign = fieldOf(fields, kSign);
    mLogger.log("appid==%s", loggable(appID).c_str());
    for (const char* name : kFieldNames) {
        // Sign and Content count too; a body Content that failed to percent-decode is empty here.
        if (fieldOf(fields, name).empty()) {
            setReply(RC_BadParameters, kBadParameters);
            return false;
        }
    }

    // Built before the AppID check, so the signing text is logged for every notification with all
    // five fields.
    const SignedNotification::SigningText signing =
        SignedNotification::buildSigningText(signingLayout(), fields, mSecretKey);
    mLogger.log("%s", loggable(signing.logged).c_str());
    mLogger.log("sign:%s", loggable(sign).c_str());
    if (appID != mAppID) {
        setReply(RC_BadAppIDOrContent, kBadAppID);
        return false;
    }
    if (mSecretKey.empty()) {
        SignedNotification::logNoKeyRefusal("SecretKey", mLogger);
        setReply(RC_BadSignOrValue, kBadSign);
        return false;
    }
    if (signing.text.size() > kMaxSigningString ||
        !HandlerFields::signaturesEqual(sign, Engine::StringUtils::calMD5(signing.text))) {
        setReply(RC_BadSignOrValue, kBadSign);
        return false;
    }

    const std::string decoded = decodeContent(fieldOf(fields, kContent));
    mLogger.log("deContent: %s", loggable(decoded).c_str());
    Json::Value root;
    if (!Engine::readJson(decoded, &root) || !root.isObject()) {
        setReply(RC_BadAppIDOrContent, kVerifyError);
        mLogger.error("%s", kContentNotJson);
        return false;
    }
    // Both members must read as texts. They are written into fields for the credit rule, replacing
    // any value from the body form.
    if (!SignedNotification::readJsonText(root, kOrderMoney, fields[kOrderMoney]) ||
        !SignedNotification::readJsonText(root, kMerchandiseName, fields[kMerchandiseName])) {
        mLogger.log("%s", kWrongMemberType);
        setReply(RC_BadSignOrValue, kUnknown);
        return false;
    }
    // root is not const, so a missing OrderStatus is added as null and is then judged not paid.
    const Json::Value& status = root[kOrderStatus];
    if (!isPaid(status)) {
        // Received and signed, so BaiDu is told so and stops sending; only a
        // paid status is ever credited.
        SignedNotification::logNotPaid(fieldOf(fields, kCooperatorOrderSerial), kOrderStatus, statusText(status),
                                       mLogger);
        setReply(RC_Succeeded, kSucceeded);
        result.mResult = PaySystem::RT_NotPurchased;
        return true;
    }

    // A transaction ID over its cap is answered as a bad signature, and a refused amount with code
    // 3 and "unknown".
    switch (SignedNotification::credit(creditRule(), fields, result, mLogger)) {
    case SignedNotification::CS_Credited:
        setReply(RC_Succeeded, kSucceeded);
        return true;
    case SignedNotification::CS_TooLong:
        setReply(RC_BadSignOrValue, kBadSign);
        return false;
    case SignedNotification::CS_AmountRefused:
        setReply(RC_BadSignOrValue, kUnknown);
        return false;
    }
    // Reached only for a credit state the switch does not list.
    return false;
}

void PaySystemHandler_BaiDu::setReply(Engine::Int32 code, const char* message)
{
    mResultCode = code;
    mResultMsg = message;
}

std::string PaySystemHandler_BaiDu::genResponseString(bool success)
{
    // The reply for a credited payment that could not be stored: BaiDu must
    // send it again. It is made beside the success reply, before the payment
    // is stored, and only one of the two is sent, so only the reply of the
    // check itself goes to the log.
    if (!success && mResultCode == RC_Succeeded) {
        // Code 4 tells BaiDu the notification failed, so BaiDu sends it again; this reply is not
        // logged.
        return replyText(RC_BadParameters, kUnknown);
    }
    const std::string body = replyText(mResultCode, mResultMsg);
    mLogger.log("%s", loggable(body).c_str());
    return body;
}

std::string PaySystemHandler_BaiDu::replyText(Engine::Int32 code, const std::string& message) const
{
    const std::string codeText = std::to_string(code);
    // The sign covers AppID, the code digits and the secret key; for code 1 it is the MD5 of the
    // AppID, then "1", then the key.
    const std::string sign = Engine::StringUtils::calMD5(mAppID + codeText + mSecretKey);
    return "{\"AppID\":\"" + mAppID + "\",\"ResultCode\":" + codeText + ",\"ResultMsg\":\"" + message +
           "\",\"Sign\":\"" + sign + "\",\"Content\":\"\"}";
}

// Makes this handler available under the pay type "PT_BaiDu".
REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_BaiDu, "PT_BaiDu");
