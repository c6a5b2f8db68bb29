#include "CommonCallbackHandler.h"

// BaoFeng reports its payments through the shared double-MD5 callback.
class PaySystemHandler_BaoFeng : public CommonCallbackHandler {
public:
    PaySystemHandler_BaoFeng() : CommonCallbackHandler("Handler_BaoFeng") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_BaoFeng, "PT_BaoFeng");
