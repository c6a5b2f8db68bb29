/*
 * Reports a player's gold-money changes from log types 12, 13 and 18, with LogType in each record
 * so the three can be told apart.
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

// The gold-money changes of a player.
class GMSystemHandler_GoldMoneyChangeLog : public GMLogTableQuery {
public:
    // The count 6 is the length of kRecord.
    GMSystemHandler_GoldMoneyChangeLog()
        : GMLogTableQuery("Handler_GoldMoneyChangeLog", SK_Types, {12, 13, 18}, kRecord, 6)
    {}
};

GM_REGISTER_HANDLER(GMSystemHandler_GoldMoneyChangeLog, GMA_GoldMoneyChangeLog);
