#include "CommonCallbackHandler.h"

// DangLe reports its payments through the shared double-MD5 callback.
class PaySystemHandler_DangLe : public CommonCallbackHandler {
public:
    PaySystemHandler_DangLe() : CommonCallbackHandler("Handler_DangLe") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_DangLe, "PT_DangLe");
