/*
 * Sets a notice on a game server by forwarding ten request members through GMForwardedAction: UID
 * and the notice text and memo as text, and the flags, index and times as integers.
 */
#include "GMForwardedAction.h"

namespace {

// Each member is forwarded as the type given with it.
const GMForwardedAction::Member kMembers[] = {
    {"UID", GMForwardedAction::MT_Text},          {"Flag", GMForwardedAction::MT_Integer},
    {"Index", GMForwardedAction::MT_Integer},     {"Valid", GMForwardedAction::MT_Integer},
    {"Time", GMForwardedAction::MT_Integer},      {"LoopTime", GMForwardedAction::MT_Integer},
    {"StartTime", GMForwardedAction::MT_Integer}, {"StopTime", GMForwardedAction::MT_Integer},
    {"Notice", GMForwardedAction::MT_Text},       {"Memo", GMForwardedAction::MT_Text},
};

}  // namespace

// Sets a notice on a game server.
class GMSystemHandler_Notice : public GMForwardedAction {
public:
    // The count 10 is the length of kMembers.
    GMSystemHandler_Notice() : GMForwardedAction("Handler_Notice", kMembers, 10) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_Notice, GMA_Notice);
