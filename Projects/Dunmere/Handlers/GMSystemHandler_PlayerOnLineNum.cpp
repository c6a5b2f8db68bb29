#include <cstdio>

#include "GMAllLinksQuery.h"

using namespace GMHandlerSupport;

namespace {

const RequestField kFields[] = {RF_ServerID};

}  // namespace

// The latest online count of today, from every log database of the server
// ID; a later database with a count replaces an earlier one's.
class GMSystemHandler_PlayerOnLineNum : public GMAllLinksQuery {
public:
    GMSystemHandler_PlayerOnLineNum()
        : GMAllLinksQuery("Handler_PlayerOnLineNum", "GMhandler_PlayerOnLineNum", DunmereConfig::DBT_LogNormal, kFields,
                          1)
    {}

protected:
    void queryLink(Engine::DB::Database& connection, Run& run) override
    {
        for (const std::string& day : getLogTables(0, 0)) {
            char table[32];
            snprintf(table, sizeof(table), "Logs_%s", day.c_str());
            StatementText text = statementText();
            text.appendHead(std::string("select ServerAccountID,LogTime,LogType,Param0 from ") + table +
                            " p where 1 = 1 and p.LogType = 8");
            if (run.fields.serverID != 0) {
                text.append(" and p.ServerAccountID = %d", run.fields.serverID);
            }
            text.append(" order by LogTime desc limit 1");
            std::string sql;
            if (finishStatement(text, run, sql)) {
                runStatement(connection, sql, true, run);
            }
        }
    }

    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        run.reply = Json::Value(Json::objectValue);
        run.reply["ServerID"] = rows.getInteger(0, 0);
        run.reply["Num"] = rows.getInteger(3, 0);
    }

    // Found or not, the count is an answer; only a failure is not.
    GMResult finalCode(const Run& run) const override { return run.failed ? GMR_DBError : GMR_Ok; }
};

GM_REGISTER_HANDLER(GMSystemHandler_PlayerOnLineNum, GMA_PlayerOnLineNum);
