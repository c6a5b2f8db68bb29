/*
 * Adds no code to the shared log-table query. It passes SK_Types with the list {36} and three
 * reply members, LogTime, Param0 and Param1, each from its matching column.
 */
#include "GMLogTableQuery.h"

namespace {

const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false},
    {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},
};

}  // namespace

// The talents a player unlocked.
class GMSystemHandler_TalentUnlockLog : public GMLogTableQuery {
public:
    GMSystemHandler_TalentUnlockLog() : GMLogTableQuery("Handler_TalentUnlockLog", SK_Types, {36}, kRecord, 3) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_TalentUnlockLog, GMA_TalentUnlockLog);
