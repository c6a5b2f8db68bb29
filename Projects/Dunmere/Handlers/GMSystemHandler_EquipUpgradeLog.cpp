/*
 * Reports a player's equipment upgrades: rows of log type 21 with the time and the parameters
 * Param0, Param1 and Param3.
 */
#include "GMLogTableQuery.h"

namespace {

// Param2 is not in the reply.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},
    {"Param3", GMLogTableQuery::TC_Param3, false},
};

}  // namespace

// The equipment upgrades of a player.
class GMSystemHandler_EquipUpgradeLog : public GMLogTableQuery {
public:
    // The count 4 is the length of kRecord.
    GMSystemHandler_EquipUpgradeLog() : GMLogTableQuery("Handler_EquipUpgradeLog", SK_Types, {21}, kRecord, 4) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_EquipUpgradeLog, GMA_EquipUpgradeLog);
