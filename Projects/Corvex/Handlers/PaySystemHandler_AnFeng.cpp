#include "CommonCallbackHandler.h"

// AnFeng reports its payments through the shared double-MD5 callback.
class PaySystemHandler_AnFeng : public CommonCallbackHandler {
public:
    PaySystemHandler_AnFeng() : CommonCallbackHandler("Handler_AnFeng") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_AnFeng, "PT_AnFeng");
