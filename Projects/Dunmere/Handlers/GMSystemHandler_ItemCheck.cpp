/*
 * Looks up a player by exact name in each game database and lists the items of its roles.
 * buildStatement filters kStatement by the name and server. takeRows then reads every row, groups
 * the (position, item ID) pairs by role job in a map and writes one Roles entry per job. The
 * player fields come from the last row read.
 */
#include <map>
#include <utility>
#include <vector>

#include "GMAllLinksQuery.h"

using namespace GMHandlerSupport;

namespace {

// Items are joined to Role and then to Player with LEFT JOINs. "WHERE 1 = 1" lets
// buildKeyStatement append its conditions.
const char kStatement[] =
    "SELECT Player.ServerID, Player.Account, Player.`Name`, Player.`Level`, Role.RoleJob, Item.ItemPosition, "
    "Item.ItemID FROM Item LEFT JOIN Role ON Role.UUID = Item.RoleUUID LEFT JOIN Player ON Player.UUID = "
    "Role.PlayerUUID WHERE 1 = 1";
// Only the server ID and the name are read from the request.
const RequestField kFields[] = {RF_ServerID, RF_Name};

}  // namespace

// One player (exact name) with the items of its roles, grouped by role job.
class GMSystemHandler_ItemCheck : public GMAllLinksQuery {
public:
    // Game databases are queried, and the count 2 is the length of kFields.
    GMSystemHandler_ItemCheck() : GMAllLinksQuery("Handler_ItemCheck", nullptr, DunmereConfig::DBT_Game, kFields, 2) {}

protected:
    // Roles starts as an empty array, so a reply without rows still has it.
    void startReply(Run& run) const override
    {
        GMAllLinksQuery::startReply(run);
        run.result["Roles"] = Json::Value(Json::arrayValue);
    }

    bool hasKey(const RequestFields& fields) const override { return !fields.name.empty(); }

    // The statement is logged through Engine::logText before it runs.
    void logStatement(const std::string& sql) override { mLogger.log("run sql :%s", Engine::logText(sql).c_str()); }

    // The name is compared with "Player.Name =". The false flag asks for the exact match, where
    // MailMonitor passes true for its prefix match.
    bool buildStatement(Engine::DB::Database& connection, Run& run, std::string& sql) override
    {
        return buildKeyStatement(connection, run, kStatement, "Player.ServerID", "Player.Name =", run.fields.name,
                                 false, sql);
    }

    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        // This counts once per call, that is once per result set, not once per row.
        ++run.rows;
        // A std::map keeps the jobs in ascending order, so Roles is sorted by RoleJob.
        std::map<Engine::Int32, std::vector<std::pair<Engine::Int32, Engine::Int32>>> itemsByJob;
        Engine::Int32 serverID = 0;
        Engine::Int32 level = 0;
        char account[64] = "";
        char name[64] = "";
        do {
            serverID = rows.getInteger(0, 0);
            account[0] = '\0';
            name[0] = '\0';
            rows.getString(1, account, sizeof(account));
            rows.getString(2, name, sizeof(name));
            level = rows.getInteger(3, 0);
            // Example: rows (job 2, pos 1, item 500), (job 1, pos 3, item 7) and (job 2, pos 4,
            // item 9) give roles job 1 [3/7] and job 2 [1/500, 4/9].
            itemsByJob[rows.getInteger(4, 0)].push_back(std::make_pair(rows.getInteger(5, 0), rows.getInteger(6, 0)));
        } while (rows.hasMoreRow());

        run.result["ServerID"] = serverID;
        run.result["Account"] = account;
        run.result["Name"] = name;
        run.result["Level"] = level;
        // The roles of this database only: a player found in an earlier
        // database keeps none of its roles here.
        Json::Value roles(Json::arrayValue);
        for (const auto& job : itemsByJob) {
            Json::Value equipment(Json::arrayValue);
            for (const auto& item : job.second) {
                Json::Value entry(Json::objectValue);
                entry["ItemPos"] = item.first;
                entry["ItemID"] = item.second;
                equipment.append(entry);
            }
            Json::Value role(Json::objectValue);
            role["Equipment"] = equipment;
            role["RoleJob"] = job.first;
            roles.append(role);
        }
        run.result["Roles"] = roles;
        // The reply is overwritten with the full result at the end of each call.
        run.reply = run.result;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_ItemCheck, GMA_ItemCheck);
