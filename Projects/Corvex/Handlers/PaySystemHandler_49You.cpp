#include "CommonCallbackHandler.h"

// 49You reports its payments through the shared double-MD5 callback. Its
// transaction ID is built like every other channel's, from the signed
// timestamp rather than the time of arrival, so that a repeated notification
// of one payment is recognised and not credited twice.
class PaySystemHandler_49You : public CommonCallbackHandler {
public:
    PaySystemHandler_49You() : CommonCallbackHandler("Handler_49You") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_49You, "PT_49You");
