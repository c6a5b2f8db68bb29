#include "CommonCallbackHandler.h"

// TTYuYin reports its payments through the shared double-MD5 callback.
class PaySystemHandler_TTYuYin : public CommonCallbackHandler {
public:
    PaySystemHandler_TTYuYin() : CommonCallbackHandler("Handler_TTYuYin") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_TTYuYin, "PT_TTYuYin");
