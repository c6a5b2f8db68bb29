#include "CommonCallbackHandler.h"

// NetEase reports its payments through the shared double-MD5 callback.
class PaySystemHandler_NetEase : public CommonCallbackHandler {
public:
    PaySystemHandler_NetEase() : CommonCallbackHandler("Handler_NetEase") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_NetEase, "PT_NetEase");
