#include "CommonCallbackHandler.h"

// 7K reports its payments through the shared double-MD5 callback.
class PaySystemHandler_7K : public CommonCallbackHandler {
public:
    PaySystemHandler_7K() : CommonCallbackHandler("Handler_7K") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_7K, "PT_7K");
