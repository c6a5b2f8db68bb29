#include "CommonCallbackHandler.h"

// Vivo reports its payments through the shared double-MD5 callback.
class PaySystemHandler_Vivo : public CommonCallbackHandler {
public:
    PaySystemHandler_Vivo() : CommonCallbackHandler("Handler_Vivo") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_Vivo, "PT_Vivo");
