/*
 * Adds no code to the shared log-table query. It passes SK_Types with the list {37} and five reply
 * members, LogTime and Param0 to Param3, none marked true.
 */
#include "GMLogTableQuery.h"

namespace {

const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},   {"Param2", GMLogTableQuery::TC_Param2, false},
    {"Param3", GMLogTableQuery::TC_Param3, false},
};

}  // namespace

// The talent upgrades of a player.
class GMSystemHandler_TalentUpgradeLog : public GMLogTableQuery {
public:
    GMSystemHandler_TalentUpgradeLog() : GMLogTableQuery("Handler_TalentUpgradeLog", SK_Types, {37}, kRecord, 5) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_TalentUpgradeLog, GMA_TalentUpgradeLog);
