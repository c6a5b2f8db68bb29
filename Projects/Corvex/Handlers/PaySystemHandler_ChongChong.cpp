#include "CommonCallbackHandler.h"

// ChongChong reports its payments through the shared double-MD5 callback.
class PaySystemHandler_ChongChong : public CommonCallbackHandler {
public:
    PaySystemHandler_ChongChong() : CommonCallbackHandler("Handler_ChongChong") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_ChongChong, "PT_ChongChong");
