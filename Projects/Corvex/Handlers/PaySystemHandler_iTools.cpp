#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "HTTP/HttpRequest.h"
#include "Mutex.h"
#include "RsaNotificationHandler.h"
#include "ScopedLock.h"
#include "StringUtils.h"
#include "ThreadSafety.h"

namespace {

const char* const kSignError = "Sign check failed.";
const int kDecryptedSize = 1024;
const char* const kPaid = "success";
const size_t kPemLineLength = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// iTools encrypts the JSON text of the order with its private key
// ("notify_data") and also signs the plain text with RSA-SHA1 ("sign"); both
// must hold before the order's "result" is looked at.
class PaySystemHandler_iTools : public RsaNotificationHandler {
public:
    PaySystemHandler_iTools() : RsaNotificationHandler("Handler_iTools", "success", "fail") {}

    // Main thread, start-up. Reads "PubKey" ("AppID" is only checked for its
    // type) and turns the
    // key into the signature checker's key object, in memory; a key that
    // cannot be read leaves it null, and every notification then fails its
    // signature check.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        readSetting(options, "AppID");
        const bool hasKey = readPublicKey(options);
        Engine::ScopedLock guard(mKeyLock);
        mPublicKey.reset(genPublicKey(wrapKey(getPublicKeyText())));
        return hasKey && mPublicKey != nullptr;
    }

    // HTTP I/O thread, handler lock held.
    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            return false;
        }
        std::string plain;
        decrypt(request->getParameter("notify_data"), kDecryptedSize, &plain);
        // Read before the signature is checked only so that the outcome's
        // log line names what the decrypted data says (nothing when it does
        // not decrypt); nothing else uses it until the signature holds.
        Json::Value data;
        std::string orderIDCom, userID, amount, orderID, status;
        const bool readable = parseJsonObject(plain, &data) &&
                              readText(data, "order_id_com", true, &orderIDCom) != MS_Wrong &&
                              readText(data, "user_id", true, &userID) != MS_Wrong &&
                              readText(data, "amount", true, &amount) != MS_Wrong &&
                              readText(data, "order_id", true, &orderID) != MS_Wrong &&
                              readText(data, "result", true, &status) != MS_Wrong;
        std::string transactionID;
        const bool formatted = readable && formatTransactionID(&transactionID, "%s:%s:%s", orderID.c_str(),
                                                               orderIDCom.c_str(), amount.c_str());
        noteReceived(result, orderIDCom, transactionID, receivedMoney(amount, Amount::AS_Units, 100));

        if (!verifySign(plain, request->getParameter("sign"))) {
            mLogger.error("%s", kSignError);
            return false;
        }
        if (!readable) {
            mLogger.error("%s", kPayNotJson);
            return false;
        }
        if (status != kPaid) {
            logNotPaid(orderIDCom, "result", status);
            result->mResult = PaySystem::RT_NotPurchased;
            return false;
        }

        Engine::Int32 money = 0;
        if (!readMoney(amount, Amount::AS_Units, 100, &money) || !formatted) {
            return false;
        }
        credit(result, orderIDCom, transactionID, money);
        return true;
    }

    // The key text as PEM: the lines of the Base64 text, 64 characters each,
    // between the PUBLIC KEY begin and end lines. No empty line goes before
    // the end line, even when the text fills its last line: OpenSSL would
    // not read such a key.
    static std::string wrapKey(const std::string& base64Key)
    {
        std::string pem = "-----BEGIN PUBLIC KEY-----\n";
        for (size_t at = 0; at < base64Key.size(); at += kPemLineLength) {
            pem += base64Key.substr(at, kPemLineLength) + "\n";
        }
        pem += "-----END PUBLIC KEY-----\n";
        return pem;
    }

    // The RSA public key of a PEM text, read from memory: no file is written,
    // so nothing of the key is left behind and two instances never race for
    // one file. Null when the text holds no RSA public key.
    static EVP_PKEY* genPublicKey(const std::string& pem)
    {
        std::unique_ptr<BIO, BioFree> source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        if (!source) {
            return nullptr;
        }
        std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr));
        if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
            return nullptr;
        }
        return key.release();
    }

private:
    // Whether the decoded sign is a PKCS#1 v1.5 signature of the SHA-1 digest
    // of data under the channel's key. Takes mKeyLock.
    bool verifySign(const std::string& data, const std::string& base64Sign) EXCLUDES(mKeyLock)
    {
        Engine::Int32 length = 0;
        std::string sign =
            Engine::StringUtils::b64Decode(base64Sign.data(), static_cast<Engine::Int32>(base64Sign.size()), length);
        sign.resize(static_cast<size_t>(length));
        Engine::ScopedLock guard(mKeyLock);
        if (!mPublicKey) {
            return false;
        }
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
        return context && EVP_VerifyInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
               EVP_VerifyUpdate(context.get(), data.data(), data.size()) == 1 &&
               EVP_VerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(sign.data()),
                               static_cast<unsigned int>(sign.size()), mPublicKey.get()) == 1;
    }

    Engine::Mutex mKeyLock;
    std::unique_ptr<EVP_PKEY, PkeyFree> mPublicKey GUARDED_BY(mKeyLock);
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_iTools, "PT_iTools");
