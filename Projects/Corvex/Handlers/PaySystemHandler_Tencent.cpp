#include "BalancePaymentHandler.h"

namespace {

// Tencent asks in whole units of its hundredths (at least one), logs what it
// sends, and has a low balance checked again later.
const BalancePaymentHandler::Rules kTencentRules = {
    "Handler_Tencent",         // mLogTag
    "AppID",                   // mAppIDSetting
    "AppKey",                  // mAppKeySetting
    true,                      // mAmountInHundredths
    true,                      // mDebugUrl
    true,                      // mLogRequest
    false,                     // mStrictRecord
    true,                      // mRecordMustParse
    PaySystem::RT_Processing,  // mBalanceTooLow
    true,                      // mRefusalsReturnFalse
    true,                      // mLogTransferFailure
};

}  // namespace

class PaySystemHandler_Tencent : public BalancePaymentHandler {
public:
    PaySystemHandler_Tencent() : BalancePaymentHandler(kTencentRules) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Tencent, "PT_Tencent");
