#include "CommonCallbackHandler.h"

// DianXin reports its payments through the shared double-MD5 callback.
class PaySystemHandler_DianXin : public CommonCallbackHandler {
public:
    PaySystemHandler_DianXin() : CommonCallbackHandler("Handler_DianXin") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_DianXin, "PT_DianXin");
