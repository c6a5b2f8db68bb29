/*
 * Reports the stones a player combined: rows of log type 52 with the time, four parameters and the
 * description.
 */
#include "GMLogTableQuery.h"

namespace {

// Desc is the only entry flagged true; it reads the description column.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},   {"Param2", GMLogTableQuery::TC_Param2, false},
    {"Param3", GMLogTableQuery::TC_Param3, false},   {"Desc", GMLogTableQuery::TC_Description, true},
};

}  // namespace

// The stones a player combined.
class GMSystemHandler_CombineStoneLog : public GMLogTableQuery {
public:
    // The count 6 is the length of kRecord.
    GMSystemHandler_CombineStoneLog() : GMLogTableQuery("Handler_CombineStoneLog", SK_Types, {52}, kRecord, 6) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_CombineStoneLog, GMA_CombineStoneLog);
