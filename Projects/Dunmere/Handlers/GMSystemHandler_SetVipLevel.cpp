/*
 * Forwards a VIP level change to a game server. parse reads the request body as a JSON object.
 * convert pulls ServerID, Name and VipLevel out of it and builds a command holding only Name and
 * VipLevel; the server ID goes back through its own parameter. Every refusal goes through refuse,
 * which stores GMR_RequestError on the request before returning false.
 */
#include <exception>

#include "GMForwardedAction.h"
#include "GMHandlerSupport.h"
#include "ConsoleLogger.h"

using namespace GMHandlerSupport;

// Sets a player's VIP level. Unlike the other forwarded actions, a refused
// request is answered 2005.
class GMSystemHandler_SetVipLevel : public GMForwardedAction {
public:
    GMSystemHandler_SetVipLevel() : GMForwardedAction("Handler_SetVipLevel", nullptr, 0) {}

protected:
    bool parse(GMRequest& request, Json::Value& data) override
    {
        std::string errors;
        switch (parseObject(request.mRequestData, data, errors)) {
        case PS_Invalid:
            mLogger.error("Request parse error: %s.", Engine::logText(errors).c_str());
            return refuse(request);
        case PS_NotObject:
            mLogger.error("Request parse error, invalid Json data.");
            return refuse(request);
        case PS_Ok:
            break;
        }
        return true;
    }

    bool convert(GMRequest& request, const Json::Value& data, Json::Value& command, Engine::Int32& serverID) override
    {
        std::string name;
        Engine::Int32 vipLevel = 0;
        // An exception from any of the three reads refuses the request instead of leaving the
        // handler.
        try {
            serverID = readInteger(data, "ServerID");
            name = readString(data, "Name");
            vipLevel = readInteger(data, "VipLevel");
        } catch (const std::exception& e) {
            mLogger.error("Parse content failed: %s", e.what());
            return refuse(request);
        }
        if (name.empty()) {
            mLogger.error("Player name is empty.");
            return refuse(request);
        }
        // Zero is accepted; only negative levels are refused.
        if (vipLevel < 0) {
            mLogger.error("Invalid vip level.");
            return refuse(request);
        }
        command["Name"] = name;
        command["VipLevel"] = vipLevel;
        return true;
    }

private:
    static bool refuse(GMRequest& request)
    {
        request.mResult = GMR_RequestError;
        return false;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_SetVipLevel, GMA_SetVipLevel);
