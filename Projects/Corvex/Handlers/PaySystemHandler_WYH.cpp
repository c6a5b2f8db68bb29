#include "CommonCallbackHandler.h"

// WYH reports its payments through the shared double-MD5 callback.
class PaySystemHandler_WYH : public CommonCallbackHandler {
public:
    PaySystemHandler_WYH() : CommonCallbackHandler("Handler_WYH") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_WYH, "PT_WYH");
