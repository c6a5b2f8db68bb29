#include "CommonCallbackHandler.h"

// KuaiYong reports its payments through the shared double-MD5 callback; its
// pay type and log tag carry the short name KY.
class PaySystemHandler_KuaiYong : public CommonCallbackHandler {
public:
    PaySystemHandler_KuaiYong() : CommonCallbackHandler("Handler_KY") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_KuaiYong, "PT_KY");
