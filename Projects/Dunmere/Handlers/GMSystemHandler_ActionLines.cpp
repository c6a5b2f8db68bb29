/*
 * Gathers one player's log lines of types 4 and 5 from the daily log tables, for each database the
 * GMAllLinksQuery base reaches. For each connection, queryLink escapes the name and then builds
 * and runs one statement per day of the range. takeRows adds each returned row to the ActionLines
 * array and copies the whole result into the reply. run.rows is read both before each day and
 * before each row, so one limit covers all lines already taken, those of earlier days included.
 */
#include <cstdio>

#include "GMAllLinksQuery.h"

using namespace GMHandlerSupport;

namespace {

// Server ID, name and the two times are the request fields read for this query.
const RequestField kFields[] = {RF_ServerID, RF_Name, RF_StartTime, RF_StopTime};
// Lines are taken while no more than this many are in the reply.
const Engine::Int32 kMaxLines = 100;

}  // namespace

// The login and logout lines of a player over the days of the range, from
// every log database of the server ID.
class GMSystemHandler_ActionLines : public GMAllLinksQuery {
public:
    // The count 4 is the length of kFields, and the log database type selects the databases
    // queried.
    GMSystemHandler_ActionLines()
        : GMAllLinksQuery("Handler_ActionLines", "GMhandler_ActionLines", DunmereConfig::DBT_LogNormal, kFields, 4)
    {}

protected:
    // The base reply is started first; the empty ActionLines array is then added, so the reply
    // carries the array even when no line is found.
    void startReply(Run& run) const override
    {
        GMAllLinksQuery::startReply(run);
        run.result["ActionLines"] = Json::Value(Json::arrayValue);
    }

    // A request without a name is refused, since every statement filters on p.Name.
    bool hasKey(const RequestFields& fields) const override { return !fields.name.empty(); }

    void queryLink(Engine::DB::Database& connection, Run& run) override
    {
        std::string name;
        // If escaping fails, this connection runs no statement.
        if (!escapeValue(connection, run.fields.name, run, name)) {
            return;
        }
        // Because the check sits before each day's statement, once the limit is passed no further
        // tables are queried.
        for (const std::string& day : getLogTables(run.fields.startTime, run.fields.stopTime)) {
            // Example: with run.rows at 100 the test is false, so another day runs; takeRows adds
            // one line (101) and then stops.
            if (run.rows > kMaxLines) {
                break;
            }
            std::string sql;
            // When a statement cannot be finished, the error is logged and the remaining days of
            // this connection are skipped.
            if (!buildDayStatement(day, name, run, sql)) {
                logStatementError(connection);
                break;
            }
            runStatement(connection, sql, true, run);
        }
    }

    // The current row is read before hasMoreRow is tested, so this expects to be called on a row.
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        Engine::Int32 serverID = 0;
        char account[64] = "";
        char name[64] = "";
        do {
            // The column indexes follow the select list in buildDayStatement: 0 ServerAccountID, 1
            // Account, 2 Name, 3 to 10 the integer columns, 11 ParamDescription.
            serverID = rows.getInteger(0, 0);
            rows.getString(1, account, sizeof(account));
            name[0] = '\0';
            rows.getString(2, name, sizeof(name));
            char description[512] = "";
            rows.getString(11, description, sizeof(description));
            Json::Value line(Json::objectValue);
            line["Level"] = rows.getInteger(3, 0);
            line["VipLevel"] = rows.getInteger(4, 0);
            line["Time"] = rows.getInteger(5, 0);
            line["LogType"] = rows.getInteger(6, 0);
            line["Param0"] = rows.getInteger(7, 0);
            line["Param1"] = rows.getInteger(8, 0);
            line["Param2"] = rows.getInteger(9, 0);
            line["Param3"] = rows.getInteger(10, 0);
            line["ParamDescription"] = description;
            // The row is read before the limit test, so the ServerID, Account and Name set below
            // come from the last row read, even a refused one.
            if (run.rows > kMaxLines) {
                break;
            }
            run.result["ActionLines"].append(line);
            ++run.rows;
        } while (rows.hasMoreRow());
        run.result["ServerID"] = serverID;
        run.result["Account"] = account;
        run.result["Name"] = name;
        // The reply is overwritten with the full result after each statement, so it holds every
        // line taken so far.
        run.reply = run.result;
    }

private:
    // Puts the statement for one daily table into sql and returns false when finishStatement
    // fails.
    bool buildDayStatement(const std::string& day, const std::string& name, Run& run, std::string& sql)
    {
        char table[32];
        // The table name is "Logs_" followed by the day text; snprintf cuts it to fit 31
        // characters.
        snprintf(table, sizeof(table), "Logs_%s", day.c_str());
        StatementText text = statementText();
        // The constant "1 = 1" lets every later condition start with "and".
        text.appendHead(std::string("select ServerAccountID,Account,Name,Level, VipLevel,LogTime,LogType,Param0,"
                                    "Param1,Param2,Param3,ParamDescription from ") +
                        table + " p where 1 = 1 and p.LogType in (4, 5)");
        // A server ID of 0 adds no server filter, so all servers in the table match.
        if (run.fields.serverID != 0) {
            text.append(" and p.ServerAccountID = %d", run.fields.serverID);
        }
        // The name was escaped by queryLink before it is put inside the quotes.
        text.append(" and p.Name = \"%s\"", name.c_str());
        // A time of 0 leaves that end of the range open.
        if (run.fields.startTime != 0) {
            text.append(" and LogTime >= %d", run.fields.startTime);
        }
        if (run.fields.stopTime != 0) {
            text.append(" and LogTime <= %d", run.fields.stopTime);
        }
        // Lines come newest first within each day's table.
        text.append(" order by LogTime desc");
        return finishStatement(text, run, sql);
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_ActionLines, GMA_ActionLines);
