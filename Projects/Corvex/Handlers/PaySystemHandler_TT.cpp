#include "CommonCallbackHandler.h"

// TT reports its payments through the shared double-MD5 callback.
class PaySystemHandler_TT : public CommonCallbackHandler {
public:
    PaySystemHandler_TT() : CommonCallbackHandler("Handler_TT") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_TT, "PT_TT");
