#include "CommonCallbackHandler.h"

// AnZhi reports its payments through the shared double-MD5 callback.
class PaySystemHandler_AnZhi : public CommonCallbackHandler {
public:
    PaySystemHandler_AnZhi() : CommonCallbackHandler("Handler_AnZhi") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_AnZhi, "PT_AnZhi");
