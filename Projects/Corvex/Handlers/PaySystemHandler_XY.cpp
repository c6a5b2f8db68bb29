#include "DigestNotificationHandler.h"

namespace {

// XY signs its key followed by every parameter but "sig" and "sign", in byte
// order of the names, as "name=value" joined by "&" (empty values kept), under
// MD5: the text built with a "&" after each pair, less its last character. Its
// amount is in yuan.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_XY";
        t.keySetting = "AppKey";
        t.unusedSettings = {"AppID"};
        t.digest = SignedNotification::DG_MD5;
        t.signing.excluded = {"sig", "sign"};
        t.signing.withNames = true;
        t.signing.joiner = "&";
        t.signing.trailingJoiner = true;
        t.signing.keyFirst = true;
        t.signing.dropLastCharacter = true;
        t.maxSigningLength = 524287;
        t.signFailureText = "Sign failed.";
        t.signFailureLog = DigestNotificationHandler::SFL_WithReceived;
        t.credit.orderSerial = "extra";
        t.credit.amount = "amount";
        t.credit.money = SignedNotification::MR_Hundredths;
        t.credit.transaction.separator = "-";
        t.credit.transaction.parts = {"orderid", "extra", "amount"};
        t.credit.transaction.maxLength = 1023;
        t.successReply = "{\"ret\":0, \"msg\":\"\"}";
        t.failureReply = "{\"ret\":8, \"msg\":\"\"}";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_XY : public DigestNotificationHandler {
public:
    PaySystemHandler_XY() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_XY, "PT_XY");
