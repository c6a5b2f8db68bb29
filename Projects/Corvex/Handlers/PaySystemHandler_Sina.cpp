#include "CommonCallbackHandler.h"

// Sina reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Sina : public CommonCallbackHandler {
public:
    PaySystemHandler_Sina() : CommonCallbackHandler("Handler_Sina") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Sina, "PT_Sina");
