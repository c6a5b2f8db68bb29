/*
 * Sends a mute to a game server, forwarding the request's Flag, Name and Long members through
 * GMForwardedAction.
 */
#include "GMForwardedAction.h"

namespace {

// Each member is forwarded as the integer or text type given with it.
const GMForwardedAction::Member kMembers[] = {
    {"Flag", GMForwardedAction::MT_Integer},
    {"Name", GMForwardedAction::MT_Text},
    {"Long", GMForwardedAction::MT_Integer},
};

}  // namespace

// Mutes a player for a time.
class GMSystemHandler_Mute : public GMForwardedAction {
public:
    GMSystemHandler_Mute() : GMForwardedAction("Handler_Mute", kMembers, 3) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_Mute, GMA_Mute);
