/*
 * Lists recorded GM actions of one kind from the GMRecord table of the GM database. getLinks
 * supplies that single link and buildStatement filters by action and time. takeRows turns each row
 * into an entry through readRow, which parses the stored request JSON again, filters by server ID
 * and calls the member's readEntry for the detail object. readSanction is a shared helper that
 * members can use for mute, ban and kick details.
 */
#include "GMRecordCheck.h"
#include "ConsoleLogger.h"

#include <exception>

using namespace GMHandlerSupport;

namespace {

const char kStatement[] = "select RequestData,OperatorID,Action,Time,Result from `GMRecord` where 1 = 1";
// Entries are appended while no more than this many are listed.
const Engine::Int32 kMaxEntries = 100;

}  // namespace

GMRecordCheck::GMRecordCheck(const char* logTag, const char* statementError, GMAction recordedAction,
                             const char* entryKey, bool capped, const RequestField* fields, size_t fieldCount)
    : GMAllLinksQuery(logTag, statementError, DunmereConfig::DBT_Unknown, fields, fieldCount),
      mRecordedAction(recordedAction), mEntryKey(entryKey), mCapped(capped)
{}

bool GMRecordCheck::getLinks(const DunmereConfig& config, const Run&, std::vector<DunmereConfig::DBlinkinfo>& links)
{
    DunmereConfig::DBlinkinfo link;
    // Returns false when the configuration has no GM database link; otherwise it gives exactly one
    // link.
    if (!config.getGMDBLinkinfo(link)) {
        return false;
    }
    links.push_back(link);
    return true;
}

bool GMRecordCheck::buildStatement(Engine::DB::Database&, Run& run, std::string& sql)
{
    StatementText text = statementText();
    text.appendHead(kStatement);
    // The action condition is always added; the time bounds are added only when non-zero.
    text.append(" and Action = %d", static_cast<int>(mRecordedAction));
    if (run.fields.startTime != 0) {
        text.append(" and Time >= %d", run.fields.startTime);
    }
    if (run.fields.stopTime != 0) {
        text.append(" and Time <= %d", run.fields.stopTime);
    }
    return finishStatement(text, run, sql);
}

void GMRecordCheck::takeRows(Engine::DB::ResultSet& rows, Run& run)
{
    // A continue in a do-while jumps to the condition, so a row that is passed over still advances
    // to the next one.
    do {
        Json::Value entry(Json::objectValue);
        if (!readRow(rows, run, entry)) {
            continue;
        }
        // Rows passed over do not count; the first entry past the cap ends
        // the reading.
        if (mCapped && run.rows > kMaxEntries) {
            return;
        }
        run.reply.append(entry);
        ++run.rows;
    } while (rows.hasMoreRow());
}

bool GMRecordCheck::readRow(Engine::DB::ResultSet& rows, const Run& run, Json::Value& entry)
{
    // The recorded request is read whole, however long the column lets it
    // be: a request cut short would not parse.
    const Engine::Int32 length = rows.getLength(0);
    // Sized one byte past the length so getString has room for its terminator, then cut back to
    // the length. A length of 0 skips the read, and parseObject judges the empty text.
    std::string requestData(static_cast<size_t>(length) + 1, '\0');
    if (length > 0) {
        rows.getString(0, &requestData[0], length + 1);
    }
    requestData.resize(static_cast<size_t>(length));

    Json::Value stored;
    std::string errors;
    const ParseStatus status = parseObject(requestData, stored, errors);
    if (status == PS_Invalid) {
        mLogger.error("Log data parse error: %s.", Engine::logText(errors).c_str());
        return false;
    }
    if (status == PS_NotObject) {
        return false;
    }

    RecordColumns columns;
    columns.operatorID = rows.getInteger(1, 0);
    columns.action = rows.getInteger(2, 0);
    columns.time = rows.getInteger(3, 0);
    columns.result = rows.getInteger(4, 0);

    Json::Value detail(Json::objectValue);
    Engine::Int32 serverID = 0;
    try {
        // An exception from reading the stored request or its detail passes the row over without a
        // log line.
        serverID = readInteger(stored, "ServerID");
        if (!readEntry(stored, run, columns, detail)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    // A requested server ID of 0 matches every record. Otherwise the IDs must be equal: a request
    // for 3 drops a record for server 5.
    if (run.fields.serverID != 0 && run.fields.serverID != serverID) {
        return false;
    }
    entry[mEntryKey] = detail;
    entry["ServerID"] = serverID;
    return true;
}

void GMRecordCheck::readSanction(const Json::Value& stored, const RecordColumns& columns, bool withLong,
                                 Json::Value& detail)
{
    // Every member is read before any is written, so a throw leaves detail untouched.
    const Engine::Int32 flag = readInteger(stored, "Flag");
    const std::string name = readString(stored, "Name");
    const Engine::Int32 duration = withLong ? readInteger(stored, "Long") : 0;
    const std::string memo = readString(stored, "Memo");
    detail["Result"] = columns.result;
    detail["Flag"] = flag;
    detail["Time"] = columns.time;
    if (withLong) {
        detail["Long"] = duration;
    }
    detail["Name"] = name;
    detail["OperatorID"] = columns.operatorID;
    // Time and OpTime both come from the row's Time column.
    detail["OpTime"] = columns.time;
    detail["Memo"] = memo;
}
