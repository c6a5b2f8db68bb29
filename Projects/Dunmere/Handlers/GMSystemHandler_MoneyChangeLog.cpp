/*
 * Reports a player's money changes from log types 11 and 17, with LogType in each record so the
 * two can be told apart.
 */
#include "GMLogTableQuery.h"

namespace {

// Param2 is left out; Desc, flagged true, reads the description column.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"LogType", GMLogTableQuery::TC_LogType, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},   {"Param1", GMLogTableQuery::TC_Param1, false},
    {"Param3", GMLogTableQuery::TC_Param3, false},   {"Desc", GMLogTableQuery::TC_Description, true},
};

}  // namespace

// The money changes of a player.
class GMSystemHandler_MoneyChangeLog : public GMLogTableQuery {
public:
    // The count 6 is the length of kRecord.
    GMSystemHandler_MoneyChangeLog() : GMLogTableQuery("Handler_MoneyChangeLog", SK_Types, {11, 17}, kRecord, 6) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_MoneyChangeLog, GMA_MoneyChangeLog);
