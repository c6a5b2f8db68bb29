#include "CommonCallbackHandler.h"

// AppChina reports its payments through the shared double-MD5 callback.
class PaySystemHandler_AppChina : public CommonCallbackHandler {
public:
    PaySystemHandler_AppChina() : CommonCallbackHandler("Handler_AppChina") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_AppChina, "PT_AppChina");
