#include "CommonCallbackHandler.h"

// MiGu reports its payments through the shared double-MD5 callback.
class PaySystemHandler_MiGu : public CommonCallbackHandler {
public:
    PaySystemHandler_MiGu() : CommonCallbackHandler("Handler_MiGu") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_MiGu, "PT_MiGu");
