/*
 * Reads the ForbiddenChat and ForbiddenLogin values of players with an exact name on one server
 * from the game database. queryLink escapes the name before generateSQL places it inside quotes.
 * takeRows turns each row into one object of the reply array.
 */
#include "GMSingleLinkQuery.h"

using namespace GMHandlerSupport;

namespace {

const RequestField kFields[] = {RF_ServerID, RF_Name};
const Engine::Int32 kMaxRecords = 100;

}  // namespace

// The mute and ban end times of a player (exact name).
class GMSystemHandler_PlayerStateCheck : public GMSingleLinkQuery {
public:
    GMSystemHandler_PlayerStateCheck()
        : GMSingleLinkQuery("Handler_PlayerStateCheck", DunmereConfig::DBT_Game, kFields, 2)
    {}

    // `name` is already escaped for the statement.
    std::string generateSQL(const std::string& name, Engine::Int32 serverID)
    {
        GeneratedStatement statement;
        statement.append("SELECT ForbiddenChat, ForbiddenLogin FROM Player WHERE Name = \"%s\" AND ServerId = %d",
                         name.c_str(), serverID);
        return statement.text();
    }

protected:
    bool check(const RequestFields& fields) override { return checkName(fields.name); }

    void queryLink(Engine::DB::Database& connection, Run& run) override
    {
        std::string name;
        // When escaping fails, no statement is run.
        if (escapeValue(connection, run.fields.name, run, name)) {
            runGenerated(connection, generateSQL(name, run.fields.serverID), false, run);
        }
    }

    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        do {
            // The count is checked before each append, so once run.rows exceeds kMaxRecords the
            // remaining rows are not read.
            if (run.rows > kMaxRecords) {
                break;
            }
            Json::Value state(Json::objectValue);
            state["ForbiddenChat"] = rows.getInteger(0, 0);
            state["ForbiddenLogin"] = rows.getInteger(1, 0);
            run.reply.append(state);
            ++run.rows;
        } while (rows.hasMoreRow());
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_PlayerStateCheck, GMA_PlayerStateCheck);
