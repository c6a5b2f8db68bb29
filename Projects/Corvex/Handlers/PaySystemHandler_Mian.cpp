#include "CommonCallbackHandler.h"

// Mian reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Mian : public CommonCallbackHandler {
public:
    PaySystemHandler_Mian() : CommonCallbackHandler("Handler_Mian") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Mian, "PT_Mian");
