#include "CommonCallbackHandler.h"

// KuaiFa reports its payments through the shared double-MD5 callback.
class PaySystemHandler_KuaiFa : public CommonCallbackHandler {
public:
    PaySystemHandler_KuaiFa() : CommonCallbackHandler("Handler_KuaiFa") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_KuaiFa, "PT_KuaiFa");
