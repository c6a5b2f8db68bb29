/*
 * Builds and runs one SELECT per daily log table to list a player's log lines from one log
 * database, turning each row into a JSON record. The constructor renders the log-type list once as
 * comma-separated text. queryLink escapes the name, walks the day suffixes from getLogTables, and
 * for each day has generateSQL build the statement for the member's StatementKind and runGenerated
 * run it. runStatement then calls takeRows, which uses buildRecord and the member's RecordField
 * table for each row. run.rows is shared across days, so the same cap stops both the day loop and
 * the row loop.
 */
#include "GMLogTableQuery.h"

#include <cstdio>

using namespace GMHandlerSupport;

namespace {

// Passed with count 4 to the base, which reads these request fields into run.fields; the count
// must match the array.
const RequestField kFields[] = {RF_ServerID, RF_Name, RF_StartTime, RF_StopTime};
const size_t kDescriptionSize = 128;

}  // namespace

GMLogTableQuery::GMLogTableQuery(const char* logTag, StatementKind kind, const std::vector<Engine::Int32>& logTypes,
                                 const RecordField* record, size_t recordCount)
    : GMSingleLinkQuery(logTag, DunmereConfig::DBT_LogNormal, kFields, 4), mLogTypes(logTypes), mKind(kind),
      mRecord(record), mRecordCount(recordCount)
{
    // Joins the types with ", " and no leading separator: {3, 5, 7} gives "3, 5, 7" for the IN
    // list. An empty vector leaves the text empty.
    for (size_t i = 0; i < mLogTypes.size(); ++i) {
        char piece[64];
        snprintf(piece, sizeof(piece), i == 0 ? "%d" : ", %d", mLogTypes[i]);
        mLogTypesString += piece;
    }
}

std::string GMLogTableQuery::generateSQL(const char* table, const std::string& name, int serverID, int startTime,
                                         int stopTime)
{
    GeneratedStatement statement;
    switch (mKind) {
    case SK_Types:
        statement.append("SELECT LogTime, LogType, Param0, Param1, Param2, Param3, ParamDescription FROM %s WHERE "
                         "LogType IN (%s) AND Name = \"%s\" AND ServerAccountID = %d",
                         table, mLogTypesString.c_str(), name.c_str(), serverID);
        break;
    case SK_ActivityReward:
        statement.append("SELECT LogTime, LogType, Param1, Param2, Param3, ParamDescription FROM %s WHERE LogType IN "
                         "(%s) AND Param0 = 9 AND Name = \"%s\" AND ServerAccountID = %d",
                         table, mLogTypesString.c_str(), name.c_str(), serverID);
        break;
    case SK_Recharge:
        statement.append("SELECT LogTime, Param1, ParamDescription FROM %s WHERE LogType = 12 AND Param0 = 12 AND "
                         "Name = \"%s\" AND ServerAccountID = %d",
                         table, name.c_str(), serverID);
        break;
    case SK_ActivityMall:
        statement.append("SELECT LogTime, Param1, Param2, Param3 FROM %s WHERE LogType = 14 AND Param0 = 9 AND "
                         "ParamDescription = '23' AND Name = \"%s\" AND ServerAccountID = %d",
                         table, name.c_str(), serverID);
        break;
    case SK_RechargeSum:
        statement.append("SELECT sum(Param1) FROM %s WHERE LogType = 12 AND Param0 = 12 AND Name = \"%s\" AND "
                         "ServerAccountID = %d",
                         table, name.c_str(), serverID);
        break;
    }
    // A time of 0 means no bound on that side, so it adds no condition.
    if (startTime != 0) {
        statement.append(" AND LogTime >= %d", startTime);
    }
    if (stopTime != 0) {
        statement.append(" AND LogTime <= %d", stopTime);
    }
    // A sum is one row per day.
    if (mKind != SK_RechargeSum) {
        // Each day's statement returns at most 100 rows, newest first, before the record cap is
        // applied.
        statement.append(" ORDER BY LogTime DESC LIMIT 100");
    }
    return statement.text();
}

bool GMLogTableQuery::check(const RequestFields& fields)
{
    return checkName(fields.name);
}

void GMLogTableQuery::queryLink(Engine::DB::Database& connection, Run& run)
{
    std::string name;
    if (!escapeValue(connection, run.fields.name, run, name)) {
        return;
    }
    // The time conditions keep the request's own times; the day list reads
    // 0 as now.
    for (const std::string& day : getLogTables(run.fields.startTime, run.fields.stopTime)) {
        // Checked before each day. Once more than kMaxRecords rows are taken, or a statement was
        // refused for not fitting, the remaining days are not queried.
        if (run.rows > kMaxRecords || run.refused) {
            break;
        }
        char table[32];
        // The table name is "Logs_" followed by the day suffix; the 32-byte buffer leaves room for
        // 26 suffix characters.
        snprintf(table, sizeof(table), "Logs_%s", day.c_str());
        // dailyTable is true, so a day with no table is passed over rather than failing the run.
        runGenerated(connection,
                     generateSQL(table, name, run.fields.serverID, run.fields.startTime, run.fields.stopTime), true,
                     run);
    }
}

void GMLogTableQuery::takeRows(Engine::DB::ResultSet& rows, Run& run)
{
    // runStatement calls this only for a result set that has a first row, so the do-while reads
    // that row before asking hasMoreRow. The check comes before each append: at run.rows 101 the
    // next row is not taken.
    do {
        if (run.rows > kMaxRecords) {
            break;
        }
        Json::Value record(Json::objectValue);
        if (buildRecord(rows, record)) {
            run.reply.append(record);
            ++run.rows;
        }
    } while (rows.hasMoreRow());
}

bool GMLogTableQuery::buildRecord(Engine::DB::ResultSet& rows, Json::Value& record)
{
    // Text columns go through textColumn limited to kDescriptionSize bytes; every other column is
    // read with getInteger.
    for (size_t i = 0; i < mRecordCount; ++i) {
        const RecordField& field = mRecord[i];
        if (field.text) {
            record[field.key] = textColumn(rows, field.column, kDescriptionSize);
        } else {
            record[field.key] = rows.getInteger(field.column, 0);
        }
    }
    // This version keeps every row. An override may return false to pass one over, and takeRows
    // then does not count it.
    return true;
}
