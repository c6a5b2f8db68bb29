#include "CommonCallbackHandler.h"

// JinRiTouTiao reports its payments through the shared double-MD5 callback.
class PaySystemHandler_JinRiTouTiao : public CommonCallbackHandler {
public:
    PaySystemHandler_JinRiTouTiao() : CommonCallbackHandler("Handler_JinRiTouTiao") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_JinRiTouTiao, "PT_JinRiTouTiao");
