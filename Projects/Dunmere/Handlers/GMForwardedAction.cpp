/*
 * Turns a request into a game-server command: handle asks makeCommand, which parses the request
 * text, copies the listed members into a command object through convert and buildCommand, checks
 * that the command fits one packet, and only then gives it to GMSystem for the request's server. A
 * false from any step leaves nothing queued.
 */
#include "GMForwardedAction.h"

#include <exception>

#include "GMHandlerSupport.h"
#include "GMProtocol.h"
#include "JsonWriter.h"
#include "NetServer.h"
#include "ConsoleLogger.h"

using namespace GMHandlerSupport;

GMForwardedAction::GMForwardedAction(const char* logTag, const Member* members, size_t memberCount)
    : mLogger(logTag), mMembers(members), mMemberCount(memberCount)
{}

bool GMForwardedAction::handle(GMRequest* request, GMSystem* target)
{
    GMData command;
    if (!makeCommand(*request, command)) {
        return false;
    }
    target->addDataToGS(command);
    return true;
}

bool GMForwardedAction::makeCommand(GMRequest& request, GMData& command)
{
    Json::Value data;
    if (!parse(request, data)) {
        return false;
    }
    Json::Value object(Json::objectValue);
    // ServerID is read apart from the listed members: it picks the target game server and enters
    // the command object only if a member lists it.
    Engine::Int32 serverID = 0;
    if (!convert(request, data, object, serverID)) {
        return false;
    }
    command.mJsonData = Engine::writeJson(object);
    // A command the game-server link cannot carry in one packet would never
    // arrive; it is refused here rather than left unanswered.
    const size_t packet = static_cast<size_t>(kDMR2CCommandHeadSize) + command.mJsonData.size();
    // Example: a JSON text of n bytes makes a packet of kDMR2CCommandHeadSize + n bytes; once that
    // exceeds kMaxPacketLength the request is answered 2005.
    if (packet > static_cast<size_t>(Engine::Net::Server::kMaxPacketLength)) {
        mLogger.error("Command too large: %zu bytes, at most %d fit in one packet.", packet,
                      Engine::Net::Server::kMaxPacketLength);
        request.mResult = GMR_RequestError;
        return false;
    }
    command.mAction = request.mAction;
    command.mSerialID = request.mSerialID;
    command.mServerID = serverID;
    return true;
}

bool GMForwardedAction::parse(GMRequest& request, Json::Value& data)
{
    std::string errors;
    switch (parseObject(request.mRequestData, data, errors)) {
    case PS_Invalid:
        mLogger.error("Request parse error: %s.", Engine::logText(errors).c_str());
        return false;
    case PS_NotObject:
        return false;
    case PS_Ok:
        break;
    }
    return true;
}

bool GMForwardedAction::convert(GMRequest&, const Json::Value& data, Json::Value& command, Engine::Int32& serverID)
{
    // The readers throw std::runtime_error for a member of the wrong type; it is caught and logged
    // here, and request.mResult is left as it was.
    try {
        if (!buildCommand(data, command)) {
            return false;
        }
        serverID = readInteger(data, "ServerID");
    } catch (const std::exception& e) {
        mLogger.error("Request runtime_error: %s.", e.what());
        return false;
    }
    return true;
}

bool GMForwardedAction::buildCommand(const Json::Value& data, Json::Value& command)
{
    for (size_t i = 0; i < mMemberCount; ++i) {
        const Member& member = mMembers[i];
        // Every listed member enters the command, an absent one as 0 or "", and any type other
        // than MT_Integer is read as text.
        if (member.type == MT_Integer) {
            command[member.key] = readInteger(data, member.key);
        } else {
            command[member.key] = readString(data, member.key);
        }
    }
    return true;
}
