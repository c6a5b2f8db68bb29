#include "CommonCallbackHandler.h"

// KaoPu reports its payments through the shared double-MD5 callback.
class PaySystemHandler_KaoPu : public CommonCallbackHandler {
public:
    PaySystemHandler_KaoPu() : CommonCallbackHandler("Handler_KaoPu") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_KaoPu, "PT_KaoPu");
