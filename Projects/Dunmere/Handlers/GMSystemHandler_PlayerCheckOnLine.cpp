#include "GMForwardedAction.h"

namespace {

const GMForwardedAction::Member kMembers[] = {
    {"Name", GMForwardedAction::MT_Text},
    {"ServerID", GMForwardedAction::MT_Integer},
};

}  // namespace

// Asks a game server whether a player is online; the command names the server too.
class GMSystemHandler_PlayerCheckOnLine : public GMForwardedAction {
public:
    GMSystemHandler_PlayerCheckOnLine() : GMForwardedAction("Handler_PlayerCheckOnLine", kMembers, 2) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_PlayerCheckOnLine, GMA_PlayerCheckOnLine);
