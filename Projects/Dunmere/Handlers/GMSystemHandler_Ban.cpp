/*
 * Sends a ban to a game server, forwarding the request's Flag, Name and Long members through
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

// Bans a player for a time.
class GMSystemHandler_Ban : public GMForwardedAction {
public:
    GMSystemHandler_Ban() : GMForwardedAction("Handler_Ban", kMembers, 3) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_Ban, GMA_Ban);
