#include "CommonCallbackHandler.h"

// HaiMa reports its payments through the shared double-MD5 callback.
class PaySystemHandler_HaiMa : public CommonCallbackHandler {
public:
    PaySystemHandler_HaiMa() : CommonCallbackHandler("Handler_HaiMa") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_HaiMa, "PT_HaiMa");
