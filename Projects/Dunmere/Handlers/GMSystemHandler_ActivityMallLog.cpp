/*
 * Reports a player's activity-mall purchases through GMLogTableQuery, setting only the statement
 * kind and the field table.
 */
#include "GMLogTableQuery.h"

namespace {

// Each entry maps a reply key to a column index, here 0 to 3.
const GMLogTableQuery::RecordField kRecord[] = {
    {"RewardTime", 0, false},
    {"ItemType", 1, false},
    {"ItemId", 2, false},
    {"ItemNumber", 3, false},
};

}  // namespace

// The activity-mall purchases of a player.
class GMSystemHandler_ActivityMallLog : public GMLogTableQuery {
public:
    // No log types are listed; the count 4 is the length of kRecord.
    GMSystemHandler_ActivityMallLog() : GMLogTableQuery("Handler_ActivityMallLog", SK_ActivityMall, {}, kRecord, 4) {}
};

GM_REGISTER_HANDLER(GMSystemHandler_ActivityMallLog, GMA_ActivityMallLog);
