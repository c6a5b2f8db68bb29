#include "CommonCallbackHandler.h"

// PPTV reports its payments through the shared double-MD5 callback.
class PaySystemHandler_PPTV : public CommonCallbackHandler {
public:
    PaySystemHandler_PPTV() : CommonCallbackHandler("Handler_PPTV") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_PPTV, "PT_PPTV");
