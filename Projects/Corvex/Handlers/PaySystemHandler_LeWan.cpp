#include "CommonCallbackHandler.h"

// LeWan reports its payments through the shared double-MD5 callback.
class PaySystemHandler_LeWan : public CommonCallbackHandler {
public:
    PaySystemHandler_LeWan() : CommonCallbackHandler("Handler_LeWan") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_LeWan, "PT_LeWan");
