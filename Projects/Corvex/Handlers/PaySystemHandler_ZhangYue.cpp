#include "CommonCallbackHandler.h"

// ZhangYue reports its payments through the shared double-MD5 callback.
class PaySystemHandler_ZhangYue : public CommonCallbackHandler {
public:
    PaySystemHandler_ZhangYue() : CommonCallbackHandler("Handler_ZhangYue") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_ZhangYue, "PT_ZhangYue");
