/*
 * Asks a game server for board entries, forwarding the Index and Num integers from the request.
 */
#include "GMForwardedAction.h"

namespace {

// Both members are forwarded as integers.
const GMForwardedAction::Member kMembers[] = {
    {"Index", GMForwardedAction::MT_Integer},
    {"Num", GMForwardedAction::MT_Integer},
};

}  // namespace

// Asks a game server for board entries.
class GMSystemHandler_BoardCheck : public GMForwardedAction {
public:
    GMSystemHandler_BoardCheck() : GMForwardedAction("Handler_BoardCheck", kMembers, 2) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_BoardCheck, GMA_BoardCheck);
