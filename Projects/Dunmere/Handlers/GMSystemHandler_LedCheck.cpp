#include "GMForwardedAction.h"

// Asks a game server for its LED notice; the command is always Flag 0.
class GMSystemHandler_LedCheck : public GMForwardedAction {
public:
    GMSystemHandler_LedCheck() : GMForwardedAction("Handler_LedCheck", nullptr, 0) {}

protected:
    bool buildCommand(const Json::Value&, Json::Value& command) override
    {
        command["Flag"] = 0;
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_LedCheck, GMA_LedCheck);
