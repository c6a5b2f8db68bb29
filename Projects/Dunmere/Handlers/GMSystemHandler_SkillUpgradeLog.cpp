/*
 * Adds no code to the shared log-table query. It passes SK_Types with the list {34} and four reply
 * members, LogTime and Param0 to Param2, each from its matching column.
 */
#include "GMLogTableQuery.h"

namespace {

const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},
    {"Param2", GMLogTableQuery::TC_Param2, false},
};

}  // namespace

// The skill upgrades of a player.
class GMSystemHandler_SkillUpgradeLog : public GMLogTableQuery {
public:
    GMSystemHandler_SkillUpgradeLog() : GMLogTableQuery("Handler_SkillUpgradeLog", SK_Types, {34}, kRecord, 4) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_SkillUpgradeLog, GMA_SkillUpgradeLog);
