#include "CommonCallbackHandler.h"

// 4399 reports its payments through the shared double-MD5 callback.
class PaySystemHandler_4399 : public CommonCallbackHandler {
public:
    PaySystemHandler_4399() : CommonCallbackHandler("Handler_4399") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_4399, "PT_4399");
