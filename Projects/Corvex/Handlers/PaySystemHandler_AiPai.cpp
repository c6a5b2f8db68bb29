#include "CommonCallbackHandler.h"

// AiPai reports its payments through the shared double-MD5 callback.
class PaySystemHandler_AiPai : public CommonCallbackHandler {
public:
    PaySystemHandler_AiPai() : CommonCallbackHandler("Handler_AiPai") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_AiPai, "PT_AiPai");
