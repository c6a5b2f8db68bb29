/*
 * Reports a player's equipment advances: rows of log type 22 with the time and the parameters
 * Param0, Param2 and Param3.
 */
#include "GMLogTableQuery.h"

namespace {

// Param1 is not in the reply.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param2", GMLogTableQuery::TC_Param2, false},
    {"Param3", GMLogTableQuery::TC_Param3, false},
};

}  // namespace

// The equipment advances of a player.
class GMSystemHandler_EquipAdvanceLog : public GMLogTableQuery {
public:
    // The count 4 is the length of kRecord.
    GMSystemHandler_EquipAdvanceLog() : GMLogTableQuery("Handler_EquipAdvanceLog", SK_Types, {22}, kRecord, 4) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_EquipAdvanceLog, GMA_EquipAdvanceLog);
