#include "PaySystemHandler_UC.h"

// UC's Android platform, the one registered under UC's pay type.
class PaySystemHandler_UCAndroid : public PaySystemHandler_UC {
public:
    PaySystemHandler_UCAndroid() : PaySystemHandler_UC("Handler_UC") {}

    bool startup(bool isDebug, Json::Value& options) override { return readSettings(isDebug, options); }
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_UCAndroid, "PT_UCAndroid");
