#include "DigestNotificationHandler.h"

namespace {

// TB signs seven parameters in a fixed order, as name=value pairs joined by
// "&", with "&key=" and its key after them, under MD5; it sends its amount in
// whole units.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_TB";
        t.keySetting = "AppKey";
        t.unusedSettings = {"AppID"};
        t.digest = SignedNotification::DG_MD5;
        t.signing.fields = {"source", "trade_no", "amount", "partner", "paydes", "debug", "tborder"};
        t.signing.withNames = true;
        t.signing.joiner = "&";
        t.signing.keyLead = "&key=";
        t.maxSigningLength = 524287;
        t.signFailureText = "Sign failed.";
        t.signFailureLog = DigestNotificationHandler::SFL_WithReceived;
        t.credit.orderSerial = "paydes";
        t.credit.amount = "amount";
        t.credit.money = SignedNotification::MR_Units;
        t.credit.transaction.separator = "-";
        t.credit.transaction.parts = {"trade_no", "paydes", "amount"};
        t.credit.transaction.maxLength = 1023;
        t.successReply = "{\"status\":\"success\"}";
        t.failureReply = "{\"status\":\"failed\"}";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_TB : public DigestNotificationHandler {
public:
    PaySystemHandler_TB() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_TB, "PT_TB");
