#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "PaySystemConfig.h"
#include "StorePurchaseHandler.h"
#include "StringUtils.h"

namespace {

const char* const kRecordMalformed = "IAP verify error: the purchase record lacks %s or has it of another type.";
const char* const kNoKey = "AppKey is missing or empty: every purchase record of this channel will be refused.";

struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The public key Google Play gives the application: Base64 without line
// breaks of a DER SubjectPublicKeyInfo.
std::unique_ptr<EVP_PKEY, PkeyFree> readKey(const std::string& key)
{
    std::unique_ptr<BIO, BioFree> chain(BIO_new(BIO_f_base64()));
    BIO* source = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    if (!chain || source == nullptr) {
        BIO_free(source);
        return nullptr;
    }
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), source);
    return std::unique_ptr<EVP_PKEY, PkeyFree>(d2i_PUBKEY_bio(chain.get(), nullptr));
}

// True only when signature (Base64) is a PKCS#1 v1.5 RSA-SHA1 signature of
// the bytes of signedData under key. Every library object is released on
// every path.
bool Verify_GoogleInappBilling_Signature(const std::string& signedData, const std::string& signature,
                                         const std::string& key)
{
    OpenSSL_add_all_digests();
    const EVP_MD* digest = EVP_get_digestbyname("SHA1");
    if (digest == nullptr) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_VerifyInit_ex(context.get(), digest, nullptr) != 1 ||
        EVP_VerifyUpdate(context.get(), signedData.c_str(), signedData.size()) != 1) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> publicKey = readKey(key);
    if (!publicKey) {
        return false;
    }
    Engine::Int32 decodedLength = 0;
    const std::string decoded =
        Engine::StringUtils::b64Decode(signature.c_str(), static_cast<Engine::Int32>(signature.size()), decodedLength);
    return EVP_VerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(decoded.data()),
                           static_cast<unsigned int>(decodedLength), publicKey.get()) == 1;
}

}  // namespace

// Google Play: the record carries the store's signed purchase data and its
// signature, checked here against the application's public key. Product,
// order ID and payload (the order serial) are read from the signed data
// only: the record's own members beside it are not covered by the signature
// and could name any product or order.
class PaySystemHandler_GooglePlay : public StorePurchaseHandler {
public:
    PaySystemHandler_GooglePlay() : StorePurchaseHandler("Handler_GooglePlay") {}

    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        mKey = readSetting(options, "AppKey");
        mAppID = readSetting(options, "AppID");
        if (mKey.empty() && PaySystemConfig::firstNotice(kNoKey)) {
            mLogger.error("%s", kNoKey);
        }
        return true;
    }

    bool handleTransaction(const char* /*verifyUrl*/, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) override
    {
        opResult->mResult = PaySystem::RT_NotPurchased;
        Json::Value record;
        if (!parseJson(receiptData, static_cast<size_t>(receiptDataLength), &record)) {
            mLogger.error("%s", kNotJson);
            return true;
        }
        std::string signedData;
        std::string signature;
        if (readText(record, "originalJson", false, &signedData) != MS_Read) {
            mLogger.error(kRecordMalformed, "originalJson");
            return true;
        }
        if (readText(record, "signature", false, &signature) != MS_Read) {
            mLogger.error(kRecordMalformed, "signature");
            return true;
        }
        Json::Value purchase;
        if (!parseJson(signedData.data(), signedData.size(), &purchase)) {
            mLogger.error(kRecordMalformed, "purchase data in JSON");
            return true;
        }
        std::string productID;
        std::string orderID;
        std::string payload;
        const char* const members[] = {"productId", "orderId", "developerPayload"};
        std::string* const outputs[] = {&productID, &orderID, &payload};
        for (size_t i = 0; i < 3; ++i) {
            if (readText(purchase, members[i], false, outputs[i]) != MS_Read) {
                mLogger.error(kRecordMalformed, members[i]);
                return true;
            }
        }
        std::string transaction;
        if (!joinTransactionID(orderID, payload, &transaction)) {
            return true;
        }
        // Filled before the check: a refused record goes back to the game
        // server with what it claimed.
        opResult->mQuantity = 1;
        opResult->mProductID = productID;
        opResult->mTransactionID = transaction;
        opResult->mOrderSerial = payload;
        if (Verify_GoogleInappBilling_Signature(signedData, signature, mKey)) {
            opResult->mPurchaseDate = static_cast<Engine::Int32>(time(nullptr));
            opResult->mResult = PaySystem::RT_Ok;
        }
        return true;
    }

    bool needCreateOrderSerial() override { return true; }
    std::string genResponseString(bool /*success*/) override { return std::string(); }

private:
    std::string mKey;
    // Kept as configured; the check needs only the key.
    std::string mAppID;
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_GooglePlay, "PT_GooglePlay");
