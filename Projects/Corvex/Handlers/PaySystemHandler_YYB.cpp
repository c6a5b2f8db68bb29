#include "BalancePaymentHandler.h"

namespace {

// YYB asks for the amount as it is, logs nothing of the request, refuses a
// record member of the wrong type and answers a low balance as such.
const BalancePaymentHandler::Rules kYYBRules = {
    "Handler_YYB",            // mLogTag
    "YYB_AppID",              // mAppIDSetting
    "YYB_AppKey",             // mAppKeySetting
    false,                    // mAmountInHundredths
    false,                    // mDebugUrl
    false,                    // mLogRequest
    true,                     // mStrictRecord
    false,                    // mRecordMustParse
    PaySystem::RT_NotEnough,  // mBalanceTooLow
    false,                    // mRefusalsReturnFalse
    false,                    // mLogTransferFailure
};

}  // namespace

class PaySystemHandler_YYB : public BalancePaymentHandler {
public:
    PaySystemHandler_YYB() : BalancePaymentHandler(kYYBRules) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_YYB, "PT_YYB");
