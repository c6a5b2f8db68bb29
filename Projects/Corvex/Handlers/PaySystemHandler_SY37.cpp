#include "CommonCallbackHandler.h"

// SY37 reports its payments through the shared double-MD5 callback.
class PaySystemHandler_SY37 : public CommonCallbackHandler {
public:
    PaySystemHandler_SY37() : CommonCallbackHandler("Handler_SY37") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_SY37, "PT_SY37");
