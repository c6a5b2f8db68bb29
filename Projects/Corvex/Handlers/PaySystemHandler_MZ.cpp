#include "CommonCallbackHandler.h"

// MZ reports its payments through the shared double-MD5 callback.
class PaySystemHandler_MZ : public CommonCallbackHandler {
public:
    PaySystemHandler_MZ() : CommonCallbackHandler("Handler_MZ") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_MZ, "PT_MZ");
