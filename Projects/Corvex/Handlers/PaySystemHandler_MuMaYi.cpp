#include "CommonCallbackHandler.h"

// MuMaYi reports its payments through the shared double-MD5 callback.
class PaySystemHandler_MuMaYi : public CommonCallbackHandler {
public:
    PaySystemHandler_MuMaYi() : CommonCallbackHandler("Handler_MuMaYi") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_MuMaYi, "PT_MuMaYi");
