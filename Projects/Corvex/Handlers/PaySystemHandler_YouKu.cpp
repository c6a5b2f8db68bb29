#include "CommonCallbackHandler.h"

// YouKu reports its payments through the shared double-MD5 callback.
class PaySystemHandler_YouKu : public CommonCallbackHandler {
public:
    PaySystemHandler_YouKu() : CommonCallbackHandler("Handler_YouKu") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_YouKu, "PT_YouKu");
