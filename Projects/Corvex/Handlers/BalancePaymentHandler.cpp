/*
 * Takes a balance payment for one purchase record. readRecord turns the JSON record into a Record.
 * handleTransaction then checks that record against the app key and the price table that startup
 * read. It builds the query, signs "GET&api&query" with HMAC-SHA1 and sends the request with a
 * cookie chosen by platform. The service's JSON answer decides the outcome: ret 0 fills the result
 * as RT_Ok, ret 1004 gives the channel's balance-too-low result, and anything else goes through
 * refuse. startup must run first, since every check reads the key, URL, API path and prices it
 * stores.
 */
#include "BalancePaymentHandler.h"

#include <cstdio>
#include <ctime>

#include "HMAC_SHA1.h"
#include "JsonWriter.h"
#include "PaySystemConfig.h"
#include "StringUtils.h"

namespace {

const char* const kApi = "/mpay/pay_m";
// The query is what gets signed; its parameters are listed in byte order of their names.
const char* const kQueryFormat = "amt=%d&appid=%s&openid=%s&openkey=%s&pay_token=%s&pf=%s&pfkey=%s&ts=%d&zoneid=%d";
// The same parameters in the same order as the signed query, with the verify URL and API path in
// front and the URL-encoded signature last.
const char* const kUrlFormat =
    "%s%s?amt=%d&appid=%s&openid=%s&openkey=%s&pay_token=%s&pf=%s&pfkey=%s&ts=%d&zoneid=%d&sig=%s";
// Filled as ret:billno:balance:amount; ret is always 0 by then, so ret 0, billno "B1", balance 500
// and amount 300 give "0:B1:500:300".
const char* const kTransactionIDFormat = "%d:%s:%d:%d";
// The platform "qq" takes this cookie and every other platform takes the next one; both end with
// the URL-encoded API path.
const char* const kQqCookie = "session_id=openid;session_type=kp_actoken;org_loc=";
const char* const kOtherCookie = "session_id=hy_gameid;session_type=wc_actoken;org_loc=";
const Engine::Int32 kZoneID = 1;
// The one ret that handleTransaction does not treat as a plain refusal.
const Engine::Int32 kRetBalanceTooLow = 1004;
// The longest query, URL and transaction ID the requests are built with.
const size_t kQuerySize = 512;
const size_t kUrlSize = 5120;
const size_t kTransactionIDSize = 512;

// GBK bytes of the two replies' descriptions ("received successfully" and
// "receiving failed").
const char* const kSuccessResponse = "{\"ErrorCode\":\"1\",\"ErrorDesc\":\"\xBD\xD3\xCA\xD5\xB3\xC9\xB9\xA6\"}";
const char* const kFailureResponse = "{\"ErrorCode\":\"0\",\"ErrorDesc\":\"\xBD\xD3\xCA\xD5\xCA\xA7\xB0\xDC\"}";

// Stands in for secrets in log lines.
const char* const kMasked = "***";

const char* const kRetError = "IAP verfiy error: ret = %s.";
const char* const kTransferFailed = "curl request is error";
const char* const kRecordWrongType = "IAP verify error: the purchase record has a member of another type: %s";
const char* const kAnswerMalformed = "IAP verify error: the answer lacks a member or has one of another type: %s";
const char* const kNoAppKeyAtStartup = "%s is missing or empty: every purchase record of this channel will be refused.";
const char* const kNoAppKey = "No app key configured: purchase record %s refused.";
const char* const kNotConfigured = "Product %s is not configured: purchase record %s refused before the balance call.";
const char* const kNotThePrice =
    "Amount %d of product %s is not its price %d: purchase record %s refused before the balance call.";
const char* const kTooLong = "The %s would be too long: purchase record %s refused.";

// Takes a nibble from 0 to 15 and gives an upper-case digit, so 10 becomes 'A' and 15 becomes 'F'.
char toHex(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

// These are the bytes UrlEncode copies unchanged.
bool isUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// snprintf into a string that must stay below `size` bytes with its
// terminator; false when it would not fit.
template <typename... Args>
bool formatInto(std::string* out, size_t size, const char* format, Args... args)
{
    std::string buffer(size, '\0');
    const int length = snprintf(&buffer[0], size, format, args...);
    // A length equal to size would need one more byte for the terminator. With size 512, a
    // 511-byte text fits and a 512-byte one is refused, leaving out untouched.
    if (length < 0 || static_cast<size_t>(length) >= size) {
        return false;
    }
    buffer.resize(static_cast<size_t>(length));
    *out = buffer;
    return true;
}

}  // namespace

// The Rules object is held by reference, so it must outlive the handler.
BalancePaymentHandler::BalancePaymentHandler(const Rules& rules) : StorePurchaseHandler(rules.mLogTag), mRules(rules) {}

bool BalancePaymentHandler::startup(bool isDebug, Json::Value& options)
{
    mAppID = readSetting(options, mRules.mAppIDSetting);
    mAppKey = readSetting(options, mRules.mAppKeySetting);
    // With mDebugUrl set, only one URL is read, and the debug flag picks which one.
    if (mRules.mDebugUrl) {
        mVerifyUrl = readSetting(options, isDebug ? "VerifyUrl_Debug" : "VerifyUrl");
    } else {
        mVerifyUrl = readSetting(options, "VerifyUrl");
        mVerifyUrl_Debug = readSetting(options, "VerifyUrl_Debug");
    }
    mApi = kApi;
    readTimeouts(options);

    // Prices are rebuilt on each startup; when a ProductID is listed twice, the later price
    // replaces the earlier one, and a missing Price counts as 0.
    mPrices.clear();
    const Json::Value& products = options.isObject() ? options["Products"] : Json::Value::nullSingleton();
    if (products.isArray()) {
        for (const Json::Value& product : products) {
            const std::string id = PaySystemConfig::getString(product, "ProductID", "Products");
            mPrices[id] = PaySystemConfig::getInt(product, "Price", 0, "Products");
        }
    }
    // A request signed with an empty key would be refused by the service at
    // best; every record is refused here instead.
    if (mAppKey.empty() && PaySystemConfig::firstNotice(std::string(mRules.mAppKeySetting) + " missing")) {
        mLogger.error(kNoAppKeyAtStartup, mRules.mAppKeySetting);
    }
    // Startup succeeds even without a key; each record is refused later in handleTransaction.
    return true;
}

bool BalancePaymentHandler::needCreateOrderSerial()
{
    return true;
}

std::string BalancePaymentHandler::genResponseString(bool success)
{
    return success ? kSuccessResponse : kFailureResponse;
}

std::string BalancePaymentHandler::UrlEncode(const std::string& text)
{
    std::string out;
    // Each byte grows to at most three characters ("%XX").
    out.reserve(text.size() * 3);
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            // For example "a b/" becomes "a+b%2F": '/' is byte 0x2F, split into 2 and 15.
            out += toHex(byte >> 4);
            out += toHex(byte & 15u);
        }
    }
    return out;
}

std::string BalancePaymentHandler::buildSigningString(const std::string& api, const std::string& query)
{
    return "GET&" + UrlEncode(api) + "&" + UrlEncode(query);
}

std::string BalancePaymentHandler::sign(const std::string& signingString, const std::string& appKey)
{
    // The key is the app key followed by "&", so an empty app key still signs with "&".
    const std::string key = appKey + "&";
    Engine::UInt8 digest[CHMAC_SHA1::SHA1_DIGEST_LENGTH];
    CHMAC_SHA1 hmac;
    hmac.HMAC_SHA1(reinterpret_cast<const Engine::UInt8*>(signingString.data()),
                   static_cast<Engine::Int32>(signingString.size()), reinterpret_cast<const Engine::UInt8*>(key.data()),
                   static_cast<Engine::Int32>(key.size()), digest);
    // The 20-byte SHA-1 digest goes out as Base64, which can hold '+', '/' and '='; that is why
    // handleTransaction URL-encodes the result.
    return Engine::StringUtils::b64Encode(digest, CHMAC_SHA1::SHA1_DIGEST_LENGTH);
}

bool BalancePaymentHandler::refuse(PaySystem::Result* result) const
{
    result->mResult = PaySystem::RT_NotPurchased;
    // The result always reads RT_NotPurchased; only the return value depends on the channel.
    return !mRules.mRefusalsReturnFalse;
}

bool BalancePaymentHandler::readRecord(const char* data, Engine::Int32 length, Record* record)
{
    Json::Value root;
    const bool parsed = parseJson(data, static_cast<size_t>(length), &root);
    // Without mRecordMustParse, text that does not parse is read below as an empty object.
    if (mRules.mRecordMustParse && (!parsed || !root.isObject())) {
        mLogger.error("%s", kNotJson);
        return false;
    }
    if (!parsed) {
        // Read as a record without members.
        root = Json::Value(Json::objectValue);
    }
    if (mRules.mLogRequest) {
        Json::Value shown = root;
        // Masks these members in a copy of the record; the record itself keeps them for the
        // request.
        for (const char* secret : {"appkey", "openkey", "pfkey", "pay_token"}) {
            if (shown.isMember(secret)) {
                shown[secret] = kMasked;
            }
        }
        std::string text = Engine::writeJson(shown);
        text.pop_back();
        mLogger.log("%s", Engine::logText(text).c_str());
    }

    struct TextMember {
        const char* mName;
        std::string* mValue;
    };
    std::string appKey;  // read for its type only: the configured key signs
    const TextMember texts[] = {
        {"platform", &record->mPlatform},   {"appid", &record->mAppID},        {"appkey", &appKey},
        {"openid", &record->mOpenID},       {"openkey", &record->mOpenKey},    {"pf", &record->mPf},
        {"pfkey", &record->mPfKey},         {"pay_token", &record->mPayToken}, {"OrderSerial", &record->mOrderSerial},
        {"ProductID", &record->mProductID},
    };
    const char* wrong = nullptr;
    // When several members have the wrong type, the first one found is reported, checking "amt"
    // first and then the text members in table order.
    if (readInt(root, "amt", &record->mAmount) == MS_Wrong) {
        wrong = "amt";
    }
    for (const TextMember& member : texts) {
        if (readText(root, member.mName, true, member.mValue) == MS_Wrong && wrong == nullptr) {
            wrong = member.mName;
        }
    }
    // In the lenient case the whole record is cleared, not just the bad member.
    if (wrong != nullptr) {
        if (mRules.mStrictRecord) {
            mLogger.error(kRecordWrongType, wrong);
            return false;
        }
        // Every member reads empty and the check goes on; it will find no
        // configured product.
        *record = Record();
    }
    return true;
}

bool BalancePaymentHandler::handleTransaction(const char* /*verifyUrl*/, const char* receiptData,
                                              Engine::Int32 receiptDataLength, PaySystem::Result* opResult)
{
    // Set before any check so that every early return leaves a refusal in the result.
    opResult->mResult = PaySystem::RT_NotPurchased;
    Record record;
    if (!readRecord(receiptData, receiptDataLength, &record)) {
        return refuse(opResult);
    }
    // Made once because each refusal log below names the order serial.
    const std::string serialText = Engine::logText(record.mOrderSerial);
    const char* serial = serialText.c_str();
    if (mAppKey.empty()) {
        mLogger.error(kNoAppKey, serial);
        return refuse(opResult);
    }
    // The price check uses the amount as the record states it, before any hundredths conversion.
    const auto price = mPrices.find(record.mProductID);
    if (price == mPrices.end()) {
        mLogger.error(kNotConfigured, Engine::logText(record.mProductID).c_str(), serial);
        return refuse(opResult);
    }
    if (record.mAmount != price->second) {
        mLogger.error(kNotThePrice, record.mAmount, Engine::logText(record.mProductID).c_str(), price->second, serial);
        return refuse(opResult);
    }

    Engine::Int32 amount = record.mAmount;
    Engine::Int32 asked = amount;
    // For example 250 hundredths asks for 2 (the remainder is dropped), and 50 is raised to 100
    // and asks for 1. The raised amount is the one credited as mMoney.
    if (mRules.mAmountInHundredths) {
        if (amount <= 100) {
            amount = 100;
        }
        asked = amount / 100;
    }
    // One timestamp serves the signed query, the URL and the purchase date, so all three agree.
    const Engine::Int32 ts = static_cast<Engine::Int32>(time(nullptr));
    std::string query;
    if (!formatInto(&query, kQuerySize, kQueryFormat, asked, record.mAppID.c_str(), record.mOpenID.c_str(),
                    record.mOpenKey.c_str(), record.mPayToken.c_str(), record.mPf.c_str(), record.mPfKey.c_str(), ts,
                    kZoneID)) {
        mLogger.error(kTooLong, "query", serial);
        return refuse(opResult);
    }
    // The signature covers the query before the URL is built around it.
    const std::string sig = UrlEncode(sign(buildSigningString(mApi, query), mAppKey));
    std::string url;
    if (!formatInto(&url, kUrlSize, kUrlFormat, mVerifyUrl.c_str(), mApi.c_str(), asked, record.mAppID.c_str(),
                    record.mOpenID.c_str(), record.mOpenKey.c_str(), record.mPayToken.c_str(), record.mPf.c_str(),
                    record.mPfKey.c_str(), ts, kZoneID, sig.c_str())) {
        mLogger.error(kTooLong, "request URL", serial);
        return refuse(opResult);
    }
    const std::string cookie = (record.mPlatform == "qq" ? kQqCookie : kOtherCookie) + UrlEncode(kApi);
    if (mRules.mLogRequest) {
        // The tokens and the signature would let anyone repeat the charge.
        std::string shown;
        // The fit of this log copy is not checked: with masks in place of the secrets it is
        // shorter than the URL that already fitted.
        formatInto(&shown, kUrlSize, kUrlFormat, mVerifyUrl.c_str(), mApi.c_str(), asked, record.mAppID.c_str(),
                   record.mOpenID.c_str(), kMasked, kMasked, record.mPf.c_str(), kMasked, ts, kZoneID, kMasked);
        mLogger.log("%s", Engine::logText(shown).c_str());
    }

    std::string answer;
    // A failed transfer refuses the record whether or not it is logged.
    if (!mCaller.get(url, cookie, &answer)) {
        if (mRules.mLogTransferFailure) {
            mLogger.log("%s", kTransferFailed);
        }
        return refuse(opResult);
    }
    Json::Value root;
    if (!parseJson(answer.data(), answer.size(), &root) || !root.isObject()) {
        mLogger.error("%s", kNotJson);
        return refuse(opResult);
    }
    // An answer without a ret of its own says nothing was taken.
    Engine::Int32 ret = 0;
    // A ret that is missing or of another type refuses the record, the same as a malformed answer.
    if (readInt(root, "ret", &ret) != MS_Read) {
        mLogger.error(kAnswerMalformed, Engine::logText(answer).c_str());
        return refuse(opResult);
    }
    if (ret == kRetBalanceTooLow) {
        mLogger.error(kRetError, Engine::logText(answer).c_str());
        // Returns true whatever mRefusalsReturnFalse says, with the result the channel's Rules
        // chose.
        opResult->mResult = mRules.mBalanceTooLow;
        return true;
    }
    if (ret != 0) {
        mLogger.error(kRetError, Engine::logText(answer).c_str());
        return refuse(opResult);
    }
    std::string billno;
    Engine::Int32 balance = 0;
    std::string transactionID;
    // Only a wrong type refuses here; a missing billno reads as empty and a missing balance as 0.
    if (readText(root, "billno", false, &billno) == MS_Wrong || readInt(root, "balance", &balance) == MS_Wrong) {
        mLogger.error(kAnswerMalformed, Engine::logText(answer).c_str());
        return refuse(opResult);
    }
    // The transaction ID uses the amount after any raise to 100.
    if (!formatInto(&transactionID, kTransactionIDSize, kTransactionIDFormat, ret, billno.c_str(), balance, amount)) {
        mLogger.error(kTooLong, "transaction ID", serial);
        return refuse(opResult);
    }
    opResult->mProductID = record.mProductID;
    opResult->mOrderSerial = record.mOrderSerial;
    opResult->mTransactionID = transactionID;
    // Each confirmed record credits one unit at the checked price.
    opResult->mQuantity = 1;
    opResult->mPurchaseDate = ts;
    opResult->mMoney = amount;
    opResult->mResult = PaySystem::RT_Ok;
    return true;
}
