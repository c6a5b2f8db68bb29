#include "CommonCallbackHandler.h"

// RenRen reports its payments through the shared double-MD5 callback.
class PaySystemHandler_RenRen : public CommonCallbackHandler {
public:
    PaySystemHandler_RenRen() : CommonCallbackHandler("Handler_RenRen") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_RenRen, "PT_RenRen");
