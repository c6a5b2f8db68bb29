#include "CommonCallbackHandler.h"

// GFan reports its payments through the shared double-MD5 callback.
class PaySystemHandler_GFan : public CommonCallbackHandler {
public:
    PaySystemHandler_GFan() : CommonCallbackHandler("Handler_GFan") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_GFan, "PT_GFan");
