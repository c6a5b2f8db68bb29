#include "CommonCallbackHandler.h"

// CoolPad reports its payments through the shared double-MD5 callback.
class PaySystemHandler_CoolPad : public CommonCallbackHandler {
public:
    PaySystemHandler_CoolPad() : CommonCallbackHandler("Handler_CoolPad") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_CoolPad, "PT_CoolPad");
