#include "CommonCallbackHandler.h"

// XX reports its payments through the shared double-MD5 callback.
class PaySystemHandler_XX : public CommonCallbackHandler {
public:
    PaySystemHandler_XX() : CommonCallbackHandler("Handler_XX") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_XX, "PT_XX");
