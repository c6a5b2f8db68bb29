#include "DigestNotificationHandler.h"

#include "StringUtils.h"

namespace {

const char* const kCallbackInfo = "callbackInfo";
// The order serial travels Base64-encoded in callbackInfo.
const char* const kDecodedOrderSerial = "callbackInfo, decoded";

bool decodeOrderSerial(SignedNotification::Fields& fields, Engine::ConsoleLogger* /*logger*/)
{
    const std::string& encoded = SignedNotification::fieldOf(fields, kCallbackInfo);
    Engine::Int32 length = 0;
    fields[kDecodedOrderSerial] =
        Engine::StringUtils::b64Decode(encoded.data(), static_cast<Engine::Int32>(encoded.size()), length);
    return true;
}

// LJ signs orderId, price and callbackInfo with its key after them, all run
// together, under MD5; it sends its price in whole units.
const DigestNotificationHandler::Descriptor& descriptor()
{
    static const DigestNotificationHandler::Descriptor d = [] {
        DigestNotificationHandler::Descriptor t;
        t.logTag = "Handler_LJ";
        t.keySetting = "AppKey";
        t.unusedSettings = {"AppID"};
        t.digest = SignedNotification::DG_MD5;
        t.signing.fields = {"orderId", "price", kCallbackInfo};
        t.maxSigningLength = 1048575;
        t.signFailureText = "Callback sign failed.";
        t.derive = decodeOrderSerial;
        t.credit.orderSerial = kDecodedOrderSerial;
        t.credit.amount = "price";
        t.credit.money = SignedNotification::MR_WholeNumber;
        // channelCode is not signed, so it stays out of the transaction ID:
        // anyone could otherwise replay a payment under a new ID.
        t.credit.transaction.parts = {"orderId", "price"};
        t.credit.transaction.maxLength = 511;
        t.successReply = "success";
        t.failureReply = "failure";
        return t;
    }();
    return d;
}

}  // namespace

class PaySystemHandler_LJ : public DigestNotificationHandler {
public:
    PaySystemHandler_LJ() : DigestNotificationHandler(descriptor()) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_LJ, "PT_LJ");
