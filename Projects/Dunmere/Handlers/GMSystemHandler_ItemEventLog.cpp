/*
 * Reports a player's item events: rows of log type 14 with the way the item was got, its type, ID
 * and number, and a description.
 */
#include "GMLogTableQuery.h"

namespace {

// The only log type asked for, and the one buildRecord requires.
const Engine::Int32 kItemEvent = 14;

const GMLogTableQuery::RecordField kRecord[] = {
    {"EventType", GMLogTableQuery::TC_LogType, false},      {"LogTime", GMLogTableQuery::TC_LogTime, false},
    {"WayToGet", GMLogTableQuery::TC_Param0, false},        {"ItemType", GMLogTableQuery::TC_Param1, false},
    {"ItemId", GMLogTableQuery::TC_Param2, false},          {"ItemNumber", GMLogTableQuery::TC_Param3, false},
    {"Description", GMLogTableQuery::TC_Description, true},
};

}  // namespace

// The item events of a player.
class GMSystemHandler_ItemEventLog : public GMLogTableQuery {
public:
    // The count 7 is the length of kRecord.
    GMSystemHandler_ItemEventLog() : GMLogTableQuery("Handler_ItemEventLog", SK_Types, {kItemEvent}, kRecord, 7) {}

protected:
    // Builds nothing for rows whose type column is not 14. Because && short-circuits, the base
    // buildRecord runs only for matching rows.
    bool buildRecord(Engine::DB::ResultSet& rows, Json::Value& record) override
    {
        return rows.getInteger(TC_LogType, 0) == kItemEvent && GMLogTableQuery::buildRecord(rows, record);
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_ItemEventLog, GMA_ItemEventLog);
