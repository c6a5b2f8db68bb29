#include <string>

#include "ConsoleLogger.h"
#include "HMAC_SHA1.h"
#include "HTTP/HttpRequest.h"
#include "HandlerFields.h"
#include "CallbackOnlyHandler.h"
#include "SignedNotification.h"
#include "StringUtils.h"

using SignedNotification::fieldOf;
using SignedNotification::Fields;
using SignedNotification::loggable;

namespace {

const char* const kAppId = "appId";
const char* const kProductName = "productName";
const char* const kOrderStatus = "orderStatus";
const char* const kSignature = "signature";
const char* const kPartnerGiftConsume = "partnerGiftConsume";
const char* const kPaid = "TRADE_SUCCESS";

// The HMAC-SHA1 helper's message limit.
const size_t kMaxSigningString = 4032;

enum ReplyCode {
    RC_Ok = 200,
    RC_BadAppId = 1515,
    RC_Refused = 1525,
};

// Mi signs a fixed list of names in alphabetical order as name=value pairs
// joined by "&", empty values kept; partnerGiftConsume only when sent.
SignedNotification::SigningLayout makeSigningLayout(bool withGiftConsume)
{
    SignedNotification::SigningLayout layout;
    layout.fields = {"appId", "cpOrderId", "cpUserInfo", "orderId", kOrderStatus};
    if (withGiftConsume) {
        layout.fields.push_back(kPartnerGiftConsume);
    }
    layout.fields.insert(layout.fields.end(),
                         {"payFee", "payTime", "productCode", "productCount", kProductName, "uid"});
    layout.withNames = true;
    layout.joiner = "&";
    return layout;
}

const SignedNotification::SigningLayout& signingLayout(bool withGiftConsume)
{
    static const SignedNotification::SigningLayout withoutGift = makeSigningLayout(false);
    static const SignedNotification::SigningLayout withGift = makeSigningLayout(true);
    return withGiftConsume ? withGift : withoutGift;
}

const SignedNotification::CreditRule& creditRule()
{
    static const SignedNotification::CreditRule rule = [] {
        SignedNotification::CreditRule r;
        r.orderSerial = "cpOrderId";
        r.productID = kProductName;
        r.amount = "payFee";
        r.money = SignedNotification::MR_Units;
        r.transaction.parts = {"payTime", "cpOrderId", "orderId"};
        r.transaction.withMoney = true;
        r.transaction.maxLength = 1023;
        return r;
    }();
    return rule;
}

// HMAC-SHA1 of text under key, 40 lower-case hex digits.
std::string hmacSha1Hex(const std::string& text, const std::string& key)
{
    CHMAC_SHA1 hmac;
    Engine::UInt8 digest[CHMAC_SHA1::SHA1_DIGEST_LENGTH];
    hmac.HMAC_SHA1(reinterpret_cast<const Engine::UInt8*>(text.data()), static_cast<Engine::Int32>(text.size()),
                   reinterpret_cast<const Engine::UInt8*>(key.data()), static_cast<Engine::Int32>(key.size()), digest);
    return Engine::StringUtils::toHex(digest, sizeof(digest));
}

}  // namespace

// Mi signs its notification with HMAC-SHA1 under the secret key. Its reply is
// an error code that the last notification set; a reply made for failure
// never carries the success code, so a payment that could not be stored is
// sent again. Only an orderStatus of "TRADE_SUCCESS" is a payment.
//
// Threads (see PaySystemHandler): startup on the main thread; handleRequest and
// genResponseString on an HTTP I/O thread under the worker's handler lock,
// which also guards the reply code between the two.
class PaySystemHandler_Mi : public CallbackOnlyHandler {
public:
    PaySystemHandler_Mi() : mLogger("Handler_Mi") {}

    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        mSecretKey = HandlerFields::readSetting(options, "SecretKey");
        mAppId = HandlerFields::readSetting(options, "AppId");
        mResultCode = RC_Ok;
        return SignedNotification::keyIsSet(mSecretKey, "SecretKey", mLogger);
    }

    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            mResultCode = RC_Refused;
            return false;
        }
        mResultCode = check(*request, *result);
        return mResultCode == RC_Ok;
    }

    std::string genResponseString(bool success) override
    {
        // The reply for a payment that could not be stored: Mi must send it again.
        const Engine::Int32 code = !success && mResultCode == RC_Ok ? RC_Refused : mResultCode;
        return "{\"errcode\":" + std::to_string(code) + "}";
    }

private:
    ReplyCode check(const Engine::HTTP::HttpRequest& request, PaySystem::Result& result)
    {
        Fields fields = request.mParameters;
        SignedNotification::noteReceived(creditRule(), fields, result);
        // The request's own decoding has run; Mi encodes the product name once more.
        if (!SignedNotification::urlDecode(request.getParameter(kProductName), fields[kProductName])) {
            return RC_Refused;
        }
        const bool withGiftConsume = fields.find(kPartnerGiftConsume) != fields.end();
        const SignedNotification::SigningText signing =
            SignedNotification::buildSigningText(signingLayout(withGiftConsume), fields, "");
        if (fieldOf(fields, kAppId) != mAppId) {
            return RC_BadAppId;
        }
        mLogger.log("%s", loggable(signing.text).c_str());
        if (mSecretKey.empty()) {
            SignedNotification::logNoKeyRefusal("SecretKey", mLogger);
            return RC_Refused;
        }
        if (signing.text.size() > kMaxSigningString ||
            !HandlerFields::signaturesEqual(fieldOf(fields, kSignature), hmacSha1Hex(signing.text, mSecretKey))) {
            return RC_Refused;
        }
        if (fieldOf(fields, kOrderStatus) != kPaid) {
            // Received and signed, so Mi is told so and stops sending; only a
            // paid status is ever credited.
            SignedNotification::logNotPaid(fieldOf(fields, "cpOrderId"), kOrderStatus, fieldOf(fields, kOrderStatus),
                                           mLogger);
            result.mResult = PaySystem::RT_NotPurchased;
            return RC_Ok;
        }
        if (SignedNotification::credit(creditRule(), fields, result, mLogger) != SignedNotification::CS_Credited) {
            return RC_Refused;
        }
        return RC_Ok;
    }

    std::string mSecretKey;
    std::string mAppId;
    Engine::Int32 mResultCode = RC_Ok;
    Engine::ConsoleLogger mLogger;
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Mi, "PT_Mi");
