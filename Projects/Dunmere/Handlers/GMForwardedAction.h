#ifndef DUNMERE_GMFORWARDEDACTION_H
#define DUNMERE_GMFORWARDEDACTION_H

#include <json/json.h>

#include <string>

#include "ConsoleLogger.h"
#include "GMSystemHandler.h"

// An action that a game server carries out: the request's members become a
// command whose JSON text is queued for the game server of the request's
// "ServerID"; the caller is answered when that game server answers. Members
// list the command's members and their types; a few check more.
//
// Runs on the GM worker's thread, one request at a time per instance. Once
// the command is queued the request is not touched again: the game server's
// answer may finish it at once.
class GMForwardedAction : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem* target) override;

    // The command for `request`; false when the request is refused (logged,
    // and the code to answer set in its mResult where it is not -1).
    bool makeCommand(GMRequest& request, GMData& command);

    enum MemberType {
        MT_Integer,
        MT_Text,
    };
    // One member of the command, copied from the request member of its name.
    struct Member {
        const char* key;
        MemberType type;
    };

protected:
    GMForwardedAction(const char* logTag, const Member* members, size_t memberCount);

    // The request object; false (logged as the member says) when it is not one.
    virtual bool parse(GMRequest& request, Json::Value& data);
    // The command object and the target server; false when refused.
    virtual bool convert(GMRequest& request, const Json::Value& data, Json::Value& command, Engine::Int32& serverID);
    // The command object from the request object; throws std::runtime_error
    // for a member of the wrong type; false refuses the request silently.
    virtual bool buildCommand(const Json::Value& data, Json::Value& command);

    Engine::ConsoleLogger mLogger;

private:
    const Member* mMembers;
    size_t mMemberCount;
};

#endif
