#include "DigestNotificationHandler.h"

namespace {

// YWWY signs every parameter with a value but the signature, in byte order of
// the names, as "name=value&" each, then "key=" and its key, under SHA-1; it
// sends its amount in whole units.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_YWWY";
        t.keySetting = "AppKey";
        t.unusedSettings = {"AppID"};
        t.digest = SignedNotification::DG_SHA1;
        t.signing.excluded = {"sign"};
        t.signing.skipEmpty = true;
        t.signing.withNames = true;
        t.signing.joiner = "&";
        t.signing.trailingJoiner = true;
        t.signing.keyLead = "key=";
        t.maxSigningLength = 524287;
        t.signFailureText = "Sign failed.";
        t.signFailureLog = DigestNotificationHandler::SFL_WithReceived;
        t.credit.orderSerial = "app_order_id";
        t.credit.productID = "productid";
        t.credit.amount = "money";
        t.credit.money = SignedNotification::MR_WholeNumber;
        t.credit.transaction.parts = {"appid", "productid", "app_order_id", "orderid", "money", "money"};
        t.credit.transaction.maxLength = 1023;
        t.successReply = "SUCCESS";
        t.failureReply = "FAILURE";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_YWWY : public DigestNotificationHandler {
public:
    PaySystemHandler_YWWY() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_YWWY, "PT_YWWY");
