#include <cstring>
#include <limits>

#include "HTTP/HttpRequest.h"
#include "IAppRsa.h"
#include "NotificationHandler.h"

namespace {

const char* const kSignError = "Sign check failed.";

}  // namespace

// HM signs the JSON text of its notification in the IApp manner: the MD5 hex
// of "transdata", encrypted with textbook RSA under a key given to us as
// "AppKey" (an exponent and a modulus inside two layers of Base64).
class PaySystemHandler_HM : public NotificationHandler {
public:
    PaySystemHandler_HM() : NotificationHandler("Handler_HM", "SUCCESS", "FAILURE") {}

    // Main thread, start-up. Reads "AppKey" ("AppID" is only checked for its
    // type); an empty key refuses every notification, which is logged here.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        readSetting(options, "AppID");
        return readSecret(options, "AppKey", &mAppKey);
    }

    // HTTP I/O thread, handler lock held.
    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            return false;
        }
        const std::string& transdata = request->getParameter("transdata");
        // Read before the signature is checked only so that the outcome's
        // log line names what the notification says; nothing else uses it
        // until the signature holds.
        Json::Value data;
        std::string orderNo, transID, appID, transTime;
        Engine::Int32 money = 0, count = 0, status = 0, payType = 0;
        const bool readable =
            parseJsonObject(transdata, &data) && readText(data, "exorderno", true, &orderNo) != MS_Wrong &&
            readText(data, "transid", true, &transID) != MS_Wrong &&
            readText(data, "appid", true, &appID) != MS_Wrong &&
            readText(data, "transtime", true, &transTime) != MS_Wrong && readInt(data, "money", &money) != MS_Wrong &&
            readInt(data, "count", &count) != MS_Wrong && readInt(data, "result", &status) != MS_Wrong &&
            readInt(data, "paytype", &payType) != MS_Wrong;
        const Engine::Int64 total = static_cast<Engine::Int64>(money) * count;
        const bool totalFits = total >= 0 && total <= std::numeric_limits<Engine::Int32>::max();
        std::string transactionID;
        const bool formatted =
            readable && formatTransactionID(&transactionID, "%s:%s:%d:%d:%d:%s", transID.c_str(), orderNo.c_str(),
                                            money, count, payType, transTime.c_str());
        noteReceived(result, orderNo, transactionID, totalFits ? static_cast<Engine::Int32>(total) : 0);

        if (mAppKey.empty() || validSign(mAppKey, transdata, request->getParameter("sign")) != 0) {
            mLogger.error("%s", kSignError);
            return false;
        }
        if (!readable) {
            mLogger.error("%s", kPayNotJson);
            return false;
        }
        if (status != 0) {
            logNotPaid(orderNo, "result", std::to_string(status));
            result->mResult = PaySystem::RT_NotPurchased;
            return false;
        }

        if (!totalFits) {
            mLogger.error("The amount is refused (money %d, count %d).", money, count);
            return false;
        }
        if (!formatted) {
            return false;
        }
        credit(result, orderNo, transactionID, static_cast<Engine::Int32>(total));
        return true;
    }

    // The IApp check of `sign` over `data` (up to its first NUL) with the key
    // text `keyText`: 0 when it holds. Any thread.
    static int validSign(const std::string& keyText, const std::string& data, const std::string& sign)
    {
        char key[kIAppKeyBufferSize];
        gIAppBase64Decode(keyText.c_str(), key, sizeof(key));
        const char* plus = std::strchr(key, '+');
        if (plus == nullptr) {
            return 1;
        }
        const std::string exponent(key, static_cast<size_t>(plus - key));
        char digest[33];
        gIAppMD5(data.c_str(), std::strlen(data.c_str()), digest);
        // Runs on an HTTP I/O thread under the handler lock: decryption stops
        // as soon as the signature can no longer give this digest, so a long
        // signature made without the key costs a block or two, not one
        // modular exponentiation per block.
        return gIAppDecRSAMatches(digest, sign.data(), static_cast<Engine::Int32>(sign.size()), exponent.c_str(),
                                  plus + 1)
                   ? 0
                   : 1;
    }

private:
    std::string mAppKey;
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_HM, "PT_HM");
