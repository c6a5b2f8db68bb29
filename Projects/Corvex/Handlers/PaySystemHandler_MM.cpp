#include "CommonCallbackHandler.h"

// MM reports its payments through the shared double-MD5 callback.
class PaySystemHandler_MM : public CommonCallbackHandler {
public:
    PaySystemHandler_MM() : CommonCallbackHandler("Handler_MM") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_MM, "PT_MM");
