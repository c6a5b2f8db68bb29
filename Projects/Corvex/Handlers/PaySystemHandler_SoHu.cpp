#include "CommonCallbackHandler.h"

// SoHu reports its payments through the shared double-MD5 callback.
class PaySystemHandler_SoHu : public CommonCallbackHandler {
public:
    PaySystemHandler_SoHu() : CommonCallbackHandler("Handler_SoHu") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_SoHu, "PT_SoHu");
