#include "CommonCallbackHandler.h"

// Wo reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Wo : public CommonCallbackHandler {
public:
    PaySystemHandler_Wo() : CommonCallbackHandler("Handler_Wo") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Wo, "PT_Wo");
