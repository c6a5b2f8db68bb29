#include "CommonCallbackHandler.h"

// RuiGao reports its payments through the shared double-MD5 callback.
class PaySystemHandler_RuiGao : public CommonCallbackHandler {
public:
    PaySystemHandler_RuiGao() : CommonCallbackHandler("Handler_RuiGao") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_RuiGao, "PT_RuiGao");
