#include "GMForwardedAction.h"

namespace {

const GMForwardedAction::Member kMembers[] = {
    {"Flag", GMForwardedAction::MT_Integer},
    {"Name", GMForwardedAction::MT_Text},
};

}  // namespace

// Kicks a player off its game server.
class GMSystemHandler_Kick : public GMForwardedAction {
public:
    GMSystemHandler_Kick() : GMForwardedAction("Handler_Kick", kMembers, 2) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_Kick, GMA_Kick);
