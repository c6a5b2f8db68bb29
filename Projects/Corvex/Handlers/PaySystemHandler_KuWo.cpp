#include "CommonCallbackHandler.h"

// KuWo reports its payments through the shared double-MD5 callback.
class PaySystemHandler_KuWo : public CommonCallbackHandler {
public:
    PaySystemHandler_KuWo() : CommonCallbackHandler("Handler_KuWo") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_KuWo, "PT_KuWo");
