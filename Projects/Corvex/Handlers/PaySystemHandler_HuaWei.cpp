#include "CommonCallbackHandler.h"

// HuaWei reports its payments through the shared double-MD5 callback and logs
// its signing string twice: first with a leading "&", then as signed.
class PaySystemHandler_HuaWei : public CommonCallbackHandler {
public:
    PaySystemHandler_HuaWei() : CommonCallbackHandler("Handler_HuaWei", SL_WithSeparator) {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_HuaWei, "PT_HuaWei");
