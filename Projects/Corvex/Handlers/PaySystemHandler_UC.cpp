/*
 * Checks and credits UC payment notifications. readBody turns the JSON body into the signature and
 * the ten "data" members as texts. handleRequest then notes what was received, hashes the signing
 * text with MD5 and compares it with the signature. It then checks the game ID and credits through
 * the shared credit rule only when orderStatus is "S". readSettings must have run, from a platform
 * class's startup, because every check reads the settings it stores. The signing layout and credit
 * rule are built once on first use and shared by every call.
 */
#include "PaySystemHandler_UC.h"

#include <iterator>

#include "HTTP/HttpRequest.h"
#include "JsonReader.h"
#include "HandlerFields.h"
#include "SignedNotification.h"
#include "StringUtils.h"

using SignedNotification::fieldOf;
using SignedNotification::Fields;
using SignedNotification::loggable;

namespace {

const char* const kSign = "sign";
const char* const kData = "data";
const char* const kGameID = "gameId";
const char* const kOrderStatus = "orderStatus";
const char* const kFailedDesc = "failedDesc";
const char* const kPaid = "S";

// The members of "data", in byte order of their names: the order they are signed in.
const char* const kDataMembers[] = {"accountId",  "amount", "callbackInfo", "cpOrderId",  "creator",
                                    "failedDesc", "gameId", "orderId",      kOrderStatus, "payWay"};

// A signing text longer than this is refused as a bad signature before any digest is taken.
const size_t kMaxSigningString = 1048575;

const char* const kBodyNotJson = "request to json is fail!!!";
const char* const kSignFailed = "UC callback sign failed.";
const char* const kIdError = "UC callback id error.";
const char* const kPayFailed = "UC pay failed: %s";

const SignedNotification::SigningLayout& signingLayout()
{
    static const SignedNotification::SigningLayout layout = [] {
        SignedNotification::SigningLayout l;
        // Signing follows this array, so a new member must keep the byte order of the names.
        l.fields.assign(std::begin(kDataMembers), std::end(kDataMembers));
        l.withNames = true;
        return l;
    }();
    return layout;
}

const SignedNotification::CreditRule& creditRule()
{
    static const SignedNotification::CreditRule rule = [] {
        SignedNotification::CreditRule r;
        r.orderSerial = "cpOrderId";
        r.productID = "callbackInfo";
        r.amount = "amount";
        r.money = SignedNotification::MR_Hundredths;
        r.transaction.prefix = "1:";
        // With withMoney set, the received money also goes into the transaction ID after these
        // parts. An ID longer than 511 characters comes back from credit as CS_TooLong.
        r.transaction.parts = {"cpOrderId", "orderId"};
        r.transaction.withMoney = true;
        r.transaction.maxLength = 511;
        return r;
    }();
    return rule;
}

// The signature and the members of "data" as texts; false when the body is
// not such an object or a member has a type a text cannot have.
bool readBody(const std::string& body, std::string& sign, Fields& fields)
{
    Json::Value root;
    // Any body that is not a JSON object, an empty one included, is refused here.
    if (!Engine::readJson(body, &root) || !root.isObject()) {
        return false;
    }
    if (!SignedNotification::readJsonText(root, kSign, sign)) {
        return false;
    }
    const Json::Value& data = root[kData];
    // A missing "data" passes as null, which leaves each member to readJsonText.
    if (!data.isNull() && !data.isObject()) {
        return false;
    }
    for (const char* name : kDataMembers) {
        // fields[name] creates an entry for every member, so fieldOf always finds all ten after
        // success.
        if (!SignedNotification::readJsonText(data, name, fields[name])) {
            return false;
        }
    }
    return true;
}

}  // namespace

PaySystemHandler_UC::PaySystemHandler_UC(const char* logTag) : mLogger(logTag) {}

bool PaySystemHandler_UC::readSettings(bool isDebug, const Json::Value& options)
{
    // For example, a debug start-up reads "GameID_Debug" instead of "GameID".
    const std::string suffix = isDebug ? "_Debug" : "";
    mIsDebug = isDebug;
    mGameID = HandlerFields::readSetting(options, ("GameID" + suffix).c_str());
    mApiKey = HandlerFields::readSetting(options, ("ApiKey" + suffix).c_str());
    mCPID = HandlerFields::readSetting(options, ("CPID" + suffix).c_str());
    mServerID = HandlerFields::readSetting(options, ("ServerID" + suffix).c_str());
    mChannelID = HandlerFields::readSetting(options, ("ChannelID" + suffix).c_str());
    return SignedNotification::keyIsSet(mApiKey, "ApiKey", mLogger);
}

bool PaySystemHandler_UC::handleRequest(Engine::HTTP::HttpConnection* /*connection*/,
                                        Engine::HTTP::HttpRequest* request, PaySystem::Result* result)
{
    if (request == nullptr || result == nullptr) {
        return false;
    }
    std::string sign;
    Fields fields;
    if (!readBody(request->mRequestBody, sign, fields)) {
        mLogger.log("%s", kBodyNotJson);
        return false;
    }
    // This runs before any check, so the outcome's log line shows what arrived even when the
    // notification is refused.
    SignedNotification::noteReceived(creditRule(), fields, *result);

    const SignedNotification::SigningText signing =
        SignedNotification::buildSigningText(signingLayout(), fields, mApiKey);
    // The key is checked after the signing text is built, so an empty key is logged as such rather
    // than as a bad signature.
    if (mApiKey.empty()) {
        SignedNotification::logNoKeyRefusal("ApiKey", mLogger);
        return false;
    }
    // The length test short-circuits, so an oversized text is never hashed.
    if (signing.text.size() > kMaxSigningString ||
        !HandlerFields::signaturesEqual(sign, Engine::StringUtils::calMD5(signing.text))) {
        mLogger.error("%s", kSignFailed);
        return false;
    }
    // The game ID is trusted only once the signature holds, since it is one of the signed members.
    if (fieldOf(fields, kGameID) != mGameID) {
        mLogger.error("%s", kIdError);
        return false;
    }
    if (fieldOf(fields, kOrderStatus) != kPaid) {
        // Acknowledged so that UC stops sending it; nothing is credited.
        mLogger.error(kPayFailed, loggable(fieldOf(fields, kFailedDesc)).c_str());
        result->mResult = PaySystem::RT_NotPurchased;
        // True means UC gets the success reply for an order it reports as unpaid.
        return true;
    }
    switch (SignedNotification::credit(creditRule(), fields, *result, mLogger)) {
    case SignedNotification::CS_Credited:
        return true;
    case SignedNotification::CS_TooLong:
        // A transaction ID that would not fit is logged with the sign-failure text.
        mLogger.error("%s", kSignFailed);
        return false;
    case SignedNotification::CS_AmountRefused:
        return false;
    }
    // This is reached only by a status value the switch does not list.
    return false;
}

std::string PaySystemHandler_UC::genResponseString(bool success)
{
    return success ? "SUCCESS" : "FAILURE";
}
