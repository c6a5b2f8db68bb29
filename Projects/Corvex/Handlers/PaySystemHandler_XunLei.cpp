#include "CommonCallbackHandler.h"

// XunLei reports its payments through the shared double-MD5 callback.
class PaySystemHandler_XunLei : public CommonCallbackHandler {
public:
    PaySystemHandler_XunLei() : CommonCallbackHandler("Handler_XunLei") {}
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_XunLei, "PT_XunLei");
