#ifndef DUNMERE_HANDLERS_GMSYSTEMHANDLER_KICK_H
#define DUNMERE_HANDLERS_GMSYSTEMHANDLER_KICK_H

#include "ConsoleLogger.h"
#include "GMSystemHandler.h"

// Kicks a player off a game server: forwards {"Flag", "Name"} to the game
// server named by "ServerID"; the caller gets that server's answer.
class GMSystemHandler_Kick : public GMSystemHandler {
public:
    GMSystemHandler_Kick();

    bool handle(GMRequest* request, GMSystem* target) override;

private:
    Engine::ConsoleLogger mLogger;
};

#endif
