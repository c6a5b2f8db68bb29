#include "CommonCallbackHandler.h"

// GioneeTwo reports its payments through the shared double-MD5 callback.
class PaySystemHandler_GioneeTwo : public CommonCallbackHandler {
public:
    PaySystemHandler_GioneeTwo() : CommonCallbackHandler("Handler_GioneeTwo") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_GioneeTwo, "PT_GioneeTwo");
