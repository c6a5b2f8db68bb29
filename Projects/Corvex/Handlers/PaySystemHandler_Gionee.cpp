#include "CommonCallbackHandler.h"

// Gionee reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Gionee : public CommonCallbackHandler {
public:
    PaySystemHandler_Gionee() : CommonCallbackHandler("Handler_Gionee") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Gionee, "PT_Gionee");
