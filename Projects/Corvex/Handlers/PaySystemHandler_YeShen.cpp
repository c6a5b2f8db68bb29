#include "CommonCallbackHandler.h"

// YeShen reports its payments through the shared double-MD5 callback.
class PaySystemHandler_YeShen : public CommonCallbackHandler {
public:
    PaySystemHandler_YeShen() : CommonCallbackHandler("Handler_YeShen") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_YeShen, "PT_YeShen");
