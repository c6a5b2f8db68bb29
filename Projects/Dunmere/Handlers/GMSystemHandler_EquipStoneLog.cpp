/*
 * Reports stones set into or taken out of equipment. It covers log types 50 and 51, and LogType is
 * in each record so that the two can be told apart.
 */
#include "GMLogTableQuery.h"

namespace {

// The record has the time, the log type and Param0 to Param2.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"LogType", GMLogTableQuery::TC_LogType, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},   {"Param1", GMLogTableQuery::TC_Param1, false},
    {"Param2", GMLogTableQuery::TC_Param2, false},
};

}  // namespace

// The stones a player set into or took out of equipment.
class GMSystemHandler_EquipStoneLog : public GMLogTableQuery {
public:
    // The count 5 is the length of kRecord.
    GMSystemHandler_EquipStoneLog() : GMLogTableQuery("Handler_EquipStoneLog", SK_Types, {50, 51}, kRecord, 5) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_EquipStoneLog, GMA_EquipStoneLog);
