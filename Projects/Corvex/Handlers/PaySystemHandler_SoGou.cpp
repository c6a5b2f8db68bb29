#include "CommonCallbackHandler.h"

// SoGou reports its payments through the shared double-MD5 callback.
class PaySystemHandler_SoGou : public CommonCallbackHandler {
public:
    PaySystemHandler_SoGou() : CommonCallbackHandler("Handler_SoGou") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_SoGou, "PT_SoGou");
