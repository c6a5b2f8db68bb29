#include "CommonCallbackHandler.h"

// WanDouJia reports its payments through the shared double-MD5 callback.
class PaySystemHandler_WanDouJia : public CommonCallbackHandler {
public:
    PaySystemHandler_WanDouJia() : CommonCallbackHandler("Handler_WanDouJia") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_WanDouJia, "PT_WanDouJia");
