#include "CommonCallbackHandler.h"

// Lenovo reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Lenovo : public CommonCallbackHandler {
public:
    PaySystemHandler_Lenovo() : CommonCallbackHandler("Handler_Lenovo") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Lenovo, "PT_Lenovo");
