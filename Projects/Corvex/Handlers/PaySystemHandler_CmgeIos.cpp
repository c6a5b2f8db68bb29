#include "DigestNotificationHandler.h"

#include <vector>

#include "StringUtils.h"

namespace {

// callBackInfo carries "productID:orderSerial".
const char* const kCallBackInfo = "callBackInfo";
const char* const kProductPart = "callBackInfo, product";
const char* const kOrderSerialPart = "callBackInfo, order serial";

bool splitCallBackInfo(SignedNotification::Fields& fields, Engine::ConsoleLogger* logger)
{
    std::vector<std::string> parts;
    Engine::StringUtils::splitString(SignedNotification::fieldOf(fields, kCallBackInfo), ":", parts);
    if (parts.size() != 2) {
        if (logger != nullptr) {
            logger->log("%s", "ios callbackinfo  is error");
        }
        return false;
    }
    fields[kProductPart] = parts[0];
    fields[kOrderSerialPart] = parts[1];
    return true;
}

// CMGE's iOS channel signs every parameter with a value but the signature, in
// byte order of the names, as "name=value" joined by "&", then "&key=" and its
// key, under MD5. Only an orderStatus of "SUCCESS" is a payment; it is checked
// first. Its amount is in whole units, and its reply says whether the last
// notification was credited.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_CMGEIOS";
        t.keySetting = "AppKey";
        t.digest = SignedNotification::DG_MD5;
        t.signing.excluded = {"sign"};
        t.signing.skipEmpty = true;
        t.signing.withNames = true;
        t.signing.joiner = "&";
        t.signing.keyLead = "&key=";
        t.status.field = "orderStatus";
        t.status.paid = "SUCCESS";
        t.status.refusedBeforeSignature = true;
        t.status.refusedLog = "order status is fail!";
        t.signingLogPrefix = "";
        t.logReceivedSign = true;
        t.signFailureText = "sign is error";
        t.signFailureIsError = false;
        t.derive = splitCallBackInfo;
        t.credit.orderSerial = kOrderSerialPart;
        t.credit.productID = kProductPart;
        t.credit.amount = "amount";
        t.credit.money = SignedNotification::MR_WholeNumber;
        t.credit.transaction.parts = {"payTime", kOrderSerialPart, "orderId"};
        t.credit.transaction.withMoney = true;
        t.credit.transaction.maxLength = 1023;
        t.successReply = "success";
        t.failureReply = "failure";
        t.successReplyNeedsCredit = true;
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_CmgeIos : public DigestNotificationHandler {
public:
    PaySystemHandler_CmgeIos() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_CmgeIos, "PT_CMGEIOS");
