#include "CommonCallbackHandler.h"

// PPS reports its payments through the shared double-MD5 callback.
class PaySystemHandler_PPS : public CommonCallbackHandler {
public:
    PaySystemHandler_PPS() : CommonCallbackHandler("Handler_PPS") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_PPS, "PT_PPS");
