#include "CommonCallbackHandler.h"

// EWan reports its payments through the shared double-MD5 callback.
class PaySystemHandler_EWan : public CommonCallbackHandler {
public:
    PaySystemHandler_EWan() : CommonCallbackHandler("Handler_EWan") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_EWan, "PT_EWan");
