
#include "HTTP/HttpRequest.h"
#include "RsaNotificationHandler.h"

namespace {

// Data decrypted from one notification is at most this long.
const int kDecryptedSize = 1024;
// The members of the decrypted data that must repeat the notification's
// parameters, in the order they are compared.
const char* const kRepeated[] = {"billno", "amount", "app_id"};

}  // namespace

// PP encrypts the JSON text of the order ("billno", "amount", "app_id", ...)
// with its private key and sends it as "sign" beside the same values in
// plain parameters; a notification is credited when the decrypted values
// equal the plain ones and the app is ours. The "status" parameter is not
// looked at: PP does not sign it, so anyone could change it, and no value of
// it is known to mean paid; judging by it could lose every PP payment.
class PaySystemHandler_PP : public RsaNotificationHandler {
public:
    PaySystemHandler_PP() : RsaNotificationHandler("Handler_PP", "success", "fail") {}

    // Main thread, start-up. Reads "PubKey" and "AppID"; an empty key
    // refuses every notification, which is logged here.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        mAppID = readSetting(options, "AppID");
        return readPublicKey(options);
    }

    // HTTP I/O thread, handler lock held.
    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            return false;
        }
        // For the outcome's log line; the transaction ID needs the order ID
        // that only the decrypted data holds.
        const Engine::Int32 receivedMoney =
            NotificationHandler::receivedMoney(request->getParameter("amount"), Amount::AS_Units, 100);
        noteReceived(result, request->getParameter("billno"), std::string(), receivedMoney);
        std::string plain;
        Json::Value data;
        decrypt(request->getParameter("sign"), kDecryptedSize, &plain);
        if (!parseJsonObject(plain, &data)) {
            mLogger.error("%s", kPayNotJson);
            return false;
        }
        const Json::Value& fields = data;
        if (receivedMoney != 0) {
            transactionIDOf(request->getParameter("billno"), fields["order_id"], receivedMoney,
                            &result->mReceived.mTransactionID);
        }
        for (const char* name : kRepeated) {
            // A JSON number never equals the parameter's text.
            if (fields[name] != Json::Value(request->getParameter(name))) {
                result->mResult = PaySystem::RT_NotPurchased;
                return false;
            }
        }
        if (request->getParameter("app_id") != mAppID) {
            result->mResult = PaySystem::RT_NotPurchased;
            return false;
        }
        Engine::Int32 money = 0;
        if (!readMoney(request->getParameter("amount"), Amount::AS_Units, 100, &money)) {
            return false;
        }
        // The channel's order ID counts only as far as PP signed it.
        const Json::Value& orderID = fields["order_id"];
        const std::string& billno = request->getParameter("billno");
        std::string transactionID;
        if (!transactionIDOf(billno, orderID, money, &transactionID)) {
            return false;
        }
        credit(result, billno, transactionID, money);
        return true;
    }

private:
    // False when it would not fit.
    static bool transactionIDOf(const std::string& billno, const Json::Value& orderID, Engine::Int32 money,
                                std::string* transactionID)
    {
        return formatTransactionID(transactionID, "1:%s:%s:%d", billno.c_str(),
                                   orderID.isString() ? orderID.asCString() : "", money);
    }

    std::string mAppID;
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_PP, "PT_PP");
