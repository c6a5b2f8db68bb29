/*
 * Sets up the shared log-table query and adds no code of its own. It passes SK_Types with the list
 * {35} and five reply members, each read from the column beside it, with only "Desc" marked true.
 */
#include "GMLogTableQuery.h"

namespace {

const GMLogTableQuery::RecordField kRecord[] = {
    {"LogTime", GMLogTableQuery::TC_LogTime, false}, {"Param0", GMLogTableQuery::TC_Param0, false},
    {"Param1", GMLogTableQuery::TC_Param1, false},   {"Param3", GMLogTableQuery::TC_Param3, false},
    {"Desc", GMLogTableQuery::TC_Description, true},
};

}  // namespace

// The skill advances of a player.
class GMSystemHandler_SkillAdvanceLog : public GMLogTableQuery {
public:
    GMSystemHandler_SkillAdvanceLog() : GMLogTableQuery("Handler_SkillAdvanceLog", SK_Types, {35}, kRecord, 5) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_SkillAdvanceLog, GMA_SkillAdvanceLog);
