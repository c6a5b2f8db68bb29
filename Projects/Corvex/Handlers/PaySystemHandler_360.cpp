#include "DigestNotificationHandler.h"

namespace {

// 360 signs the values of every parameter with a value but the two
// signatures, in byte order of the names, each followed by "#", then its
// secret, under MD5. Its app_key must be ours, and only a gateway_flag of
// "success" is a payment. Its amount is in whole units.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_360";
        t.keySetting = "SecretKey";
        t.unusedSettings = {"AppID"};
        t.digest = SignedNotification::DG_MD5;
        t.signing.excluded = {"sign", "sign_return"};
        t.signing.skipEmpty = true;
        t.signing.joiner = "#";
        t.signing.trailingJoiner = true;
        t.required = {"app_key",      "product_id", "app_uid",     "order_id", "sign_type",
                      "gateway_flag", "sign",       "sign_return", "amount"};
        t.matchField = "app_key";
        t.matchSetting = "AppKey";
        t.mismatchLog = "not my order";
        t.status.field = "gateway_flag";
        t.status.paid = "success";
        t.logEachField = true;
        t.signFailureText = "sign is error";
        t.signFailureIsError = false;
        t.credit.orderSerial = "app_order_id";
        t.credit.productID = "product_id";
        t.credit.amount = "amount";
        t.credit.money = SignedNotification::MR_WholeNumber;
        t.credit.transaction.prefix = "1:";
        t.credit.transaction.parts = {"app_order_id", "order_id"};
        t.credit.transaction.withMoney = true;
        t.credit.transaction.maxLength = 1023;
        t.successReply = "ok";
        t.failureReply = "error";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_360 : public DigestNotificationHandler {
public:
    PaySystemHandler_360() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_360, "PT_360");
