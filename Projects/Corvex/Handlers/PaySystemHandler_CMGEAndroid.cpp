#include "CommonCallbackHandler.h"

// CMGEAndroid reports its payments through the shared double-MD5 callback.
class PaySystemHandler_CMGEAndroid : public CommonCallbackHandler {
public:
    PaySystemHandler_CMGEAndroid() : CommonCallbackHandler("Handler_CMGEAndroid") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_CMGEAndroid, "PT_CMGEAndroid");
