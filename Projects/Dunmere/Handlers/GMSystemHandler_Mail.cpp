#include <stdexcept>
#include <string>
#include <vector>

#include "GMForwardedAction.h"
#include "GMHandlerSupport.h"
#include "StringUtils.h"

using GMHandlerSupport::readInteger;

namespace {

const GMForwardedAction::Member kMembers[] = {
    {"Flag", GMForwardedAction::MT_Integer},
    {"Time", GMForwardedAction::MT_Integer},
    {"ValidTime", GMForwardedAction::MT_Integer},
    {"Mail", GMForwardedAction::MT_Text},
};
// Attachments a game server takes in one mail, of each kind.
const Json::ArrayIndex kMaxAttachments = 30;

// An absent list is empty; anything else but a list cannot be indexed.
const Json::Value& listOf(const Json::Value& data, const char* key)
{
    const Json::Value& list = data[key];
    if (!list.isNull() && !list.isArray()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list.");
    }
    return list;
}

// A list element whose members are read must be an object (null reads as
// one without members).
const Json::Value& objectAt(const Json::Value& list, Json::ArrayIndex index)
{
    const Json::Value& element = list[index];
    if (!element.isObject() && !element.isNull()) {
        throw std::runtime_error("A list element is not an object.");
    }
    return element;
}

}  // namespace

// Sends a mail with items and resources to the receivers the request names.
class GMSystemHandler_Mail : public GMForwardedAction {
public:
    GMSystemHandler_Mail() : GMForwardedAction("Handler_Mail", kMembers, 4) {}

protected:
    bool buildCommand(const Json::Value& data, Json::Value& command) override
    {
        command["Items"] = Json::Value(Json::arrayValue);
        command["Resources"] = Json::Value(Json::arrayValue);
        GMForwardedAction::buildCommand(data, command);
        // The receivers go to the game server as they came: a list of names
        // or one name.
        command["Name"] = data["Name"];

        const Json::Value& items = listOf(data, "Items");
        if (items.size() > kMaxAttachments) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
            const Json::Value& item = objectAt(items, i);
            Json::Value entry(Json::objectValue);
            entry["ItemID"] = readInteger(item, "ItemID");
            entry["ItemType"] = readInteger(item, "ItemType");
            entry["Num"] = readInteger(item, "Num");
            command["Items"].append(entry);
        }

        const Json::Value& resources = listOf(data, "Resources");
        if (resources.size() > kMaxAttachments) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < resources.size(); ++i) {
            const Json::Value& resource = objectAt(resources, i);
            Json::Value entry(Json::objectValue);
            entry["ResourceID"] = readInteger(resource, "ResourceID");
            entry["Num"] = readInteger(resource, "Num");
            command["Resources"].append(entry);
        }

        // The title and the body, separated by exactly one "^".
        std::vector<std::string> pieces;
        Engine::StringUtils::splitString(command["Mail"].asString(), "^", pieces);
        if (pieces.size() != 2) {
            mLogger.error("Request error.");
            return false;
        }
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_Mail, GMA_Mail);
