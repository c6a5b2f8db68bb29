#include "CommonCallbackHandler.h"

// LinYou reports its payments through the shared double-MD5 callback.
class PaySystemHandler_LinYou : public CommonCallbackHandler {
public:
    PaySystemHandler_LinYou() : CommonCallbackHandler("Handler_LinYou") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_LinYou, "PT_LinYou");
