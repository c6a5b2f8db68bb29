#include "GMSystemHandler_Kick.h"

#include <json/json.h>

#include <exception>

#include "GMJson.h"
#include "JsonWriter.h"
#include "ConsoleLogger.h"

GM_REGISTER_HANDLER(GMSystemHandler_Kick, GMA_Kick);

GMSystemHandler_Kick::GMSystemHandler_Kick() : mLogger("Handler_Kick") {}

bool GMSystemHandler_Kick::handle(GMRequest* request, GMSystem* target)
{
    Json::Reader reader;
    Json::Value data;
    if (!reader.parse(request->mRequestData, data, false)) {
        mLogger.error("Request parse error: %s.", Engine::logText(reader.getFormattedErrorMessages()).c_str());
        return false;
    }
    if (!data.isObject()) {
        return false;
    }
    GMData command;
    try {
        Json::Value json(Json::objectValue);
        json["Flag"] = readJsonInt(data["Flag"], "Flag");
        json["Name"] = readJsonText(data["Name"], "Name");
        command.mServerID = readJsonInt(data["ServerID"], "ServerID");
        command.mJsonData = Engine::writeJson(json);
    } catch (const std::exception& e) {
        mLogger.error("Request runtime_error: %s.", e.what());
        return false;
    }
    command.mAction = request->mAction;
    command.mSerialID = request->mSerialID;
    target->addDataToGS(command);
    return true;
}
