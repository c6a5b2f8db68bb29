#include "CommonCallbackHandler.h"

// YY reports its payments through the shared double-MD5 callback.
class PaySystemHandler_YY : public CommonCallbackHandler {
public:
    PaySystemHandler_YY() : CommonCallbackHandler("Handler_YY") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_YY, "PT_YY");
