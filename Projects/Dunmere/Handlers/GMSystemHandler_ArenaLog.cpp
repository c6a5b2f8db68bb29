/*
 * Reports a player's arena records: rows of log type 39 with the time and four parameters.
 */
#include "GMLogTableQuery.h"

namespace {

// The five entries give the reply keys for the time and for Param0 through Param3.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},   {"Param2", GMLogTableQuery::TC_Param2, false},
    {"Param3", GMLogTableQuery::TC_Param3, false},
};

}  // namespace

// The arena records of a player.
class GMSystemHandler_ArenaLog : public GMLogTableQuery {
public:
    // The count 5 is the length of kRecord.
    GMSystemHandler_ArenaLog() : GMLogTableQuery("Handler_ArenaLog", SK_Types, {39}, kRecord, 5) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_ArenaLog, GMA_ArenaLog);
