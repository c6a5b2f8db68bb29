/*
 * Adds no code to the shared log-table query. It passes SK_Types with two values, 31 and 33, and
 * seven reply members from LogTime to Desc, with only Desc marked true.
 */
#include "GMLogTableQuery.h"

namespace {

const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"LogType", GMLogTableQuery::TC_LogType, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},   {"Param1", GMLogTableQuery::TC_Param1, false},
    {"Param2", GMLogTableQuery::TC_Param2, false},   {"Param3", GMLogTableQuery::TC_Param3, false},
    {"Desc", GMLogTableQuery::TC_Description, true},
};

}  // namespace

// The spar changes of a player.
class GMSystemHandler_SparChangeLog : public GMLogTableQuery {
public:
    GMSystemHandler_SparChangeLog() : GMLogTableQuery("Handler_SparChangeLog", SK_Types, {31, 33}, kRecord, 7) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_SparChangeLog, GMA_SparChangeLog);
