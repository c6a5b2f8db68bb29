#include "DigestNotificationHandler.h"

namespace {

// MuZhiWan signs eight parameters run together with its key after them, under
// MD5; its own order ID is the transaction ID, and its amount is in yuan.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_MuZhiWan";
        t.keySetting = "VerityKey";
        t.digest = SignedNotification::DG_MD5;
        t.signing.fields = {"appkey", "orderID", "productName", "productDesc", "productID", "money", "uid", "extern"};
        t.maxSigningLength = 1023;
        t.signFailureText = "Verity code : sign is error!!!";
        t.signFailureIsError = false;
        t.credit.orderSerial = "extern";
        t.credit.productID = "productID";
        t.credit.amount = "money";
        t.credit.money = SignedNotification::MR_Hundredths;
        t.credit.transaction.parts = {"orderID"};
        t.successReply = "SUCCESS";
        t.failureReply = "FAILURE";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_MuZhiWan : public DigestNotificationHandler {
public:
    PaySystemHandler_MuZhiWan() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_MuZhiWan, "PT_MuZhiWan");
