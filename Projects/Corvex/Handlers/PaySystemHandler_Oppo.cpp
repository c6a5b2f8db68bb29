#include "CommonCallbackHandler.h"

// Oppo reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Oppo : public CommonCallbackHandler {
public:
    PaySystemHandler_Oppo() : CommonCallbackHandler("Handler_Oppo") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Oppo, "PT_Oppo");
