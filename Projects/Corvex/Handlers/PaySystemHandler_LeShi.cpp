#include "CommonCallbackHandler.h"

// LeShi reports its payments through the shared double-MD5 callback.
class PaySystemHandler_LeShi : public CommonCallbackHandler {
public:
    PaySystemHandler_LeShi() : CommonCallbackHandler("Handler_LeShi") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_LeShi, "PT_LeShi");
