#include <map>
#include <string>

#include "ConsoleLogger.h"
#include "GMSystemHandler.h"
#include "JsonWriter.h"

// The logged-in game servers by ID and name, answered at once.
class GMSystemHandler_ServerInfo : public GMSystemHandler {
public:
    GMSystemHandler_ServerInfo() : mLogger("Handler_ServerInfo") {}

    bool handle(GMRequest* request, GMSystem* target) override
    {
        std::map<Engine::Int32, std::string> servers;
        target->getServerInfo(servers);
        // The map keeps its IDs in ascending order.
        Json::Value list(Json::arrayValue);
        for (const auto& server : servers) {
            Json::Value entry(Json::objectValue);
            entry["ServerID"] = server.first;
            entry["ServerName"] = server.second;
            list.append(entry);
        }
        sendToWeb(request, servers.empty() ? GMR_NotFoundData : GMR_Ok, Engine::writeJson(list));
        return true;
    }

private:
    [[maybe_unused]] Engine::ConsoleLogger mLogger;
};

GM_REGISTER_HANDLER(GMSystemHandler_ServerInfo, GMA_ServerInfo);
