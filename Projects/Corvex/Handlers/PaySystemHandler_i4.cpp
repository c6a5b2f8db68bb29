#include <set>
#include <vector>

#include "HTTP/HttpRequest.h"
#include "RsaNotificationHandler.h"
#include "StringUtils.h"

namespace {

const char* const kDecodeError = "Pay verfiy error: decode response data failed.";
const char* const kDataError = "data verify failed.";
const char* const kNotPaid = "Pay failed.";
const int kDecryptedSize = 10240;
const char* const kPaid = "0";
const char* const kSignName = "sign";

}  // namespace

// i4 encrypts the notification's own parameters, "name=value" joined by "&"
// in any order, with its private key and sends the result as "sign"; a
// notification holds when the decrypted text repeats every parameter but the
// signature.
class PaySystemHandler_i4 : public RsaNotificationHandler {
public:
    PaySystemHandler_i4() : RsaNotificationHandler("Handler_i4", "success", "failure") {}

    // Main thread, start-up. Reads "PubKey"; "AppID" and "AppKey" are only
    // checked for their type. An empty key refuses every notification, which
    // is logged here.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        readSetting(options, "AppID");
        readSetting(options, "AppKey");
        return readPublicKey(options);
    }

    // HTTP I/O thread, handler lock held.
    bool handleRequest(Engine::HTTP::HttpConnection* /*connection*/, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        if (request == nullptr || result == nullptr) {
            return false;
        }
        // For the outcome's log line: the parameters are readable as sent,
        // the encrypted copy only confirms them.
        std::string receivedID;
        transactionIDOf(*request, &receivedID);
        noteReceived(result, request->getParameter("billno"), receivedID,
                     receivedMoney(request->getParameter("amount"), Amount::AS_Hundredths, 1));
        std::string sign = request->getParameter(kSignName);
        std::string plain;
        if (!decrypt(Engine::StringUtils::customRemove(sign, '\n'), kDecryptedSize, &plain)) {
            mLogger.error("%s", kDecodeError);
            return false;
        }
        if (!repeatsParameters(*request, plain)) {
            mLogger.error("%s", kDataError);
            return false;
        }
        if (request->getParameter("status") != kPaid) {
            mLogger.error("%s", kNotPaid);
            result->mResult = PaySystem::RT_NotPurchased;
            return true;
        }

        const std::string& amount = request->getParameter("amount");
        const std::string& billno = request->getParameter("billno");
        Engine::Int32 money = 0;
        std::string transactionID;
        if (!readMoney(amount, Amount::AS_Hundredths, 1, &money) || !transactionIDOf(*request, &transactionID)) {
            return false;
        }
        credit(result, billno, transactionID, money);
        // Filled from the order record when the payment is stored.
        result->mAccount.clear();
        result->mName.clear();
        result->mServerID = -1;
        return true;
    }

private:
    // False when it would not fit.
    static bool transactionIDOf(const Engine::HTTP::HttpRequest& request, std::string* transactionID)
    {
        return formatTransactionID(transactionID, "%s:%s:%s", request.getParameter("order_id").c_str(),
                                   request.getParameter("billno").c_str(), request.getParameter("amount").c_str());
    }

    // Whether the "&"-separated "name=value" pieces of plain are the
    // request's parameters, all but the signature, each once with its value.
    // Counting matches is not enough: a request that left out a signed
    // parameter, or a text that names one twice, would still add up.
    static bool repeatsParameters(const Engine::HTTP::HttpRequest& request, const std::string& plain)
    {
        if (request.mParameters.count(kSignName) == 0) {
            return false;
        }
        std::set<std::string> names;
        std::vector<std::string> pieces;
        Engine::StringUtils::splitString(plain, "&", pieces);
        for (const std::string& piece : pieces) {
            std::vector<std::string> parts;
            Engine::StringUtils::splitString(piece, "=", parts);
            if (parts.size() != 2 || parts[0] == kSignName) {
                return false;
            }
            auto parameter = request.mParameters.find(parts[0]);
            if (parameter == request.mParameters.end() || parameter->second != parts[1] ||
                !names.insert(parts[0]).second) {
                return false;
            }
        }
        return names.size() + 1 == request.mParameters.size();
    }
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_i4, "PT_i4");
