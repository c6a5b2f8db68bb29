#include <cstdlib>

#include <openssl/evp.h>

#include "HTTP/HttpRequest.h"
#include "NotificationHandler.h"
#include "StringUtils.h"

namespace {

// Every one must be present (an empty value counts as present).
const char* const kRequired[] = {"ts",      "user_id", "sid",        "number", "amount",
                                 "role_id", "pay_ref", "product_id", "sig",    "order_id"};
// The signed fields, in the order of the signing string between the keys.
const char* const kSigned[] = {"user_id", "sid", "number", "amount", "role_id", "order_id", "ts"};

const char* const kAccountPrefix = "tovrel_";
const char* const kDefaultRoleName = "tovrel_charge";
const char* const kRoleNameParameter = "app_extra1";
// A product ID of exactly this text names the product by the paid number.
const char* const kProductByNumber = "0";
const char* const kNumberProductPrefix = "qr_vd_tv_";

}  // namespace

// Tovrel notifies a payment without an order serial of ours and signs it with
// SHA-256 over its fields between two shared keys. The signature is checked
// here; the worker then makes the order serial with the pay type's own
// order-serial procedure, in this process, and stores the payment under it.
// The transaction ID is built from the signed fields alone (Tovrel's own order
// ID among them), so a notification sent again, even with a fresh "ts", is
// known by the database: the worker finds it stored, makes no order serial
// for it and answers it as a repeat, so it is never credited twice nor leaves
// an unpaid order behind.
class PaySystemHandler_Tovrel : public NotificationHandler {
public:
    PaySystemHandler_Tovrel()
        : NotificationHandler("Handler_Tovrel", "{\"ret\":0,\"msg\":\"success\"}", "{\"ret\":-5,\"msg\":\"failure\"}")
    {}

    // Main thread, start-up. Reads "PublicKey" and "PrivateKey". An empty
    // private key refuses every notification, which is logged here.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        mPublicKey = readSetting(options, "PublicKey");
        return readSecret(options, "PrivateKey", &mPrivateKey);
    }

    // HTTP I/O thread, handler lock held. True only for a payment whose
    // signature holds; it is then RT_Ok with the order serial still to make.
    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            return false;
        }
        // For the outcome's log line; the order serial is ours to make later.
        std::string receivedID;
        transactionIDOf(*request, &receivedID);
        noteReceived(result, std::string(), receivedID,
                     receivedMoney(request->getParameter("amount"), Amount::AS_Units, 1));
        result->mReceived.mServerID = std::atoi(request->getParameter("sid").c_str());
        for (const char* name : kRequired) {
            if (request->mParameters.count(name) == 0) {
                return false;
            }
        }
        const std::string account = kAccountPrefix + request->getParameter("user_id");
        const std::string roleName = request->mParameters.count(kRoleNameParameter) != 0
                                         ? request->getParameter(kRoleNameParameter)
                                         : std::string(kDefaultRoleName);
        const std::string& number = request->getParameter("number");
        const std::string& productParameter = request->getParameter("product_id");
        const std::string productID =
            productParameter == kProductByNumber ? kNumberProductPrefix + number : productParameter;

        // Only what was received is logged: the keys and the expected digest
        // stay out of the log.
        std::string signedFields;
        for (const char* name : kSigned) {
            signedFields += request->getParameter(name);
        }
        const std::string& sig = request->getParameter("sig");
        mLogger.log("[%s]:%s==%s", Engine::logText(request->getParameter("pay_ref")).c_str(),
                    Engine::logText(signedFields).c_str(), Engine::logText(sig).c_str());
        if (mPrivateKey.empty() || !isSignCorrect(mPublicKey + signedFields + mPrivateKey, sig)) {
            mLogger.log("sign is error");
            return false;
        }

        const std::string& amount = request->getParameter("amount");
        Engine::Int32 money = 0;
        if (!readMoney(amount, Amount::AS_Units, 1, &money)) {
            return false;
        }
        std::string transactionID;
        if (!transactionIDOf(*request, &transactionID)) {
            return false;
        }
        mLogger.log("mTransactionID:%s", Engine::logText(transactionID).c_str());

        // The order serial is made by the worker from these before the
        // payment is stored.
        credit(result, std::string(), transactionID, money);
        result->mPendingStep = PaySystem::Result::PS_MakeOrderSerial;
        result->mServerID = std::atoi(request->getParameter("sid").c_str());
        result->mAccount = account;
        result->mName = roleName;
        result->mProductID = productID;
        return true;
    }

    // The transaction ID of a notification, from its signed fields; false
    // when it would not fit. Any thread.
    static bool transactionIDOf(const Engine::HTTP::HttpRequest& request, std::string* transactionID)
    {
        return formatTransactionID(transactionID, "%s:%s:%s:%s:%s", request.getParameter("order_id").c_str(),
                                   request.getParameter("user_id").c_str(), request.getParameter("sid").c_str(),
                                   request.getParameter("number").c_str(), request.getParameter("amount").c_str());
    }

    // The SHA-256 digest of the bytes of text as 64 lower-case hex digits.
    // Any thread.
    static std::string sha256(const std::string& text)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
            return std::string();
        }
        return Engine::StringUtils::toHex(digest, length);
    }

    // Whether sig is the digest of the signing string, byte for byte (so
    // upper-case hex fails).
    static bool isSignCorrect(const std::string& signingString, const std::string& sig)
    {
        const std::string expected = sha256(signingString);
        return !expected.empty() && signaturesEqual(sig, expected);
    }

private:
    std::string mPublicKey;
    std::string mPrivateKey;
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Tovrel, "PT_Tovrel");
