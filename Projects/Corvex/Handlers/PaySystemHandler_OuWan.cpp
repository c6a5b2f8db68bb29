#include "CommonCallbackHandler.h"

// OuWan reports its payments through the shared double-MD5 callback.
class PaySystemHandler_OuWan : public CommonCallbackHandler {
public:
    PaySystemHandler_OuWan() : CommonCallbackHandler("Handler_OuWan") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_OuWan, "PT_OuWan");
