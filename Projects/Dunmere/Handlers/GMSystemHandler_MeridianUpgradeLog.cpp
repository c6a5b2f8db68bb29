/*
 * Reports a player's meridian upgrades: rows of log type 53 with the time and the parameters
 * Param0 to Param2.
 */
#include "GMLogTableQuery.h"

namespace {

// Param3 is not in the reply.
const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},
    {"Param2", GMLogTableQuery::TC_Param2, false},
};

}  // namespace

// The meridian upgrades of a player.
class GMSystemHandler_MeridianUpgradeLog : public GMLogTableQuery {
public:
    // The count 4 is the length of kRecord.
    GMSystemHandler_MeridianUpgradeLog() : GMLogTableQuery("Handler_MeridianUpgradeLog", SK_Types, {53}, kRecord, 4) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_MeridianUpgradeLog, GMA_MeridianUpgradeLog);
