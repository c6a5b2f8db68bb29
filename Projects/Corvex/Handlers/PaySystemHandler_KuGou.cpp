#include "CommonCallbackHandler.h"

// KuGou reports its payments through the shared double-MD5 callback.
class PaySystemHandler_KuGou : public CommonCallbackHandler {
public:
    PaySystemHandler_KuGou() : CommonCallbackHandler("Handler_KuGou") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_KuGou, "PT_KuGou");
