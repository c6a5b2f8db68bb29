/*
 * Lists players on every game database whose mute or ban is still in force, gathered under one
 * "Abnormal" array in a result object. startReply sets the reply to null and prepares the array.
 * hasKey requires a non-zero Status, and buildStatement adds the server and status conditions.
 * takeRows fills the array and copies the result object into the reply after each result set.
 */
#include "GMAllLinksQuery.h"

using namespace GMHandlerSupport;

namespace {

// Three blanks, then runs of tabs, as the statement has always been sent.
const char kStatement[] =
    "select p.UUID,p.ServerID,p.Account,p.Name,p.Level,p.VipLevel,p.ForbiddenChat,p.ForbiddenLogin   "
    "\t\t\t\t\t\t\t\t\t\t\t\t \t\t\t\t\t\t\t\t\t\t\t\t \t\t\t\t\t\t\t\t\t\t\t"
    " from `Player` p where 1=1";
const RequestField kFields[] = {RF_ServerID, RF_Status};
const Engine::Int32 kMuted = 1;
const Engine::Int32 kBanned = 2;

}  // namespace

// Players muted (Status 1) or banned (Status 2) at this moment.
class GMSystemHandler_AbnormalCheck : public GMAllLinksQuery {
public:
    GMSystemHandler_AbnormalCheck()
        : GMAllLinksQuery("Handler_AbnormalCheck", "GMhandler_AbnormalCheck", DunmereConfig::DBT_Game, kFields, 2)
    {}

protected:
    void startReply(Run& run) const override
    {
        // The reply stays null until takeRows copies run.result into it.
        run.reply = Json::Value(Json::nullValue);
        run.result["Abnormal"] = Json::Value(Json::arrayValue);
    }

    bool hasKey(const RequestFields& fields) const override { return fields.status != 0; }

    bool buildStatement(Engine::DB::Database&, Run& run, std::string& sql) override
    {
        StatementText text = statementText();
        text.appendHead(kStatement);
        if (run.fields.serverID != 0) {
            // A server ID of 0 adds no server condition.
            text.append(" and p.ServerID = %d", run.fields.serverID);
        }
        // Another status adds no condition: every player is listed.
        if (run.fields.status == kMuted) {
            text.append(" and p.ForbiddenChat >= %d", run.now);
        } else if (run.fields.status == kBanned) {
            text.append(" and p.ForbiddenLogin >= %d", run.now);
        }
        return finishStatement(text, run, sql);
    }

    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        do {
            Json::Value entry(Json::objectValue);
            entry["Account"] = textColumn(rows, 2, 64);
            entry["Name"] = textColumn(rows, 3, 64);
            entry["Level"] = rows.getInteger(4, 0);
            entry["VipLevel"] = rows.getInteger(5, 0);
            // Status 1 reports ForbiddenChat (column 6); any other status reports ForbiddenLogin
            // (column 7).
            entry["Time"] = rows.getInteger(run.fields.status == kMuted ? 6 : 7, 0);
            entry["Status"] = run.fields.status;
            // Indexed by the run-wide row count, so rows from several links follow one another in
            // the array.
            run.result["Abnormal"][run.rows] = entry;
            ++run.rows;
        } while (rows.hasMoreRow());
        // Copied after each result set, so the reply holds every row gathered so far across links.
        run.result["ServerID"] = run.fields.serverID;
        run.reply = run.result;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_AbnormalCheck, GMA_AbnormalCheck);
