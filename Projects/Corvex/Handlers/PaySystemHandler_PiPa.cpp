#include "CommonCallbackHandler.h"

// PiPa reports its payments through the shared double-MD5 callback.
class PaySystemHandler_PiPa : public CommonCallbackHandler {
public:
    PaySystemHandler_PiPa() : CommonCallbackHandler("Handler_PiPa") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_PiPa, "PT_PiPa");
