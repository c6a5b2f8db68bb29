#include "DigestNotificationHandler.h"

namespace {

// Proxy signs five parameters run together with its key after them, under
// SHA-1; it sends its amount in units of which only the integer part counts.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_Proxy";
        t.keySetting = "AppKey";
        t.digest = SignedNotification::DG_SHA1;
        t.signing.fields = {"pid", "gold", "timestamp", "orderID", "orderSerial"};
        t.maxSigningLength = 51199;
        t.signFailureText = "sign failed.";
        t.credit.orderSerial = "orderSerial";
        t.credit.amount = "gold";
        t.credit.money = SignedNotification::MR_UnitsThenHundredths;
        t.credit.transaction.parts = {"orderID", "gold", "pid", "timestamp"};
        t.credit.transaction.maxLength = 511;
        t.successReply = "success";
        t.failureReply = "failure";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_Proxy : public DigestNotificationHandler {
public:
    PaySystemHandler_Proxy() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Proxy, "PT_Proxy");
