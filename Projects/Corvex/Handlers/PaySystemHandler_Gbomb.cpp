#include "DigestNotificationHandler.h"

namespace {

// Gbomb signs eight parameters in a fixed order, as name=value pairs joined by
// "&", with its key right after the last value, under MD5; its amount is in
// tenths, and its own payment time is the purchase date.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_GB";
        t.keySetting = "key";
        t.digest = SignedNotification::DG_MD5;
        t.signing.fields = {"account", "money",    "extradata", "order_id",
                            "item_id", "pay_time", "server_id", "callback_info"};
        t.signing.withNames = true;
        t.signing.joiner = "&";
        t.maxSigningLength = 20479;
        t.signingLogPrefix = "Bbomb buffer ";
        t.signFailureText = "Gbomb MD5 error";
        t.signFailureLog = DigestNotificationHandler::SFL_WithReceivedAndBody;
        t.credit.orderSerial = "callback_info";
        t.credit.productID = "item_id";
        t.credit.amount = "money";
        t.credit.money = SignedNotification::MR_Tenths;
        t.credit.purchaseDate = "pay_time";
        t.credit.transaction.prefix = "Gbomb:";
        t.credit.transaction.parts = {"order_id", "pay_time"};
        t.credit.transaction.maxLength = 4095;
        t.successReply = "{\"retCode\":\"1\",\"retMsg\":\"succ\"}";
        t.failureReply = "{\"retCode\":\"0\",\"retMsg\":\"fail\"}";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_Gbomb : public DigestNotificationHandler {
public:
    PaySystemHandler_Gbomb() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Gbomb, "PT_Gbomb");
