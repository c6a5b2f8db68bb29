/*
 * Reports a player's activity rewards. GMLogTableQuery gets the listed log types and no field
 * table, so buildRecord here fills each record itself: the time, the type and an activity ID taken
 * from the description column, plus a shape that depends on the type.
 */
#include "GMLogTableQuery.h"

namespace {

// Columns of the activity-reward statement.
enum Column {
    // These are column indexes of the activity-reward statement, read by buildRecord.
    kLogTime = 0,
    kLogType = 1,
    kParam1 = 2,
    kParam2 = 3,
    kParam3 = 4,
    kDescription = 5,
};

// Rewards of an item carry its type, ID and number; the others a number.
const Engine::Int32 kItemReward = 14;

}  // namespace

// The activity rewards of a player.
class GMSystemHandler_ActivityRewardLog : public GMLogTableQuery {
public:
    // Type 14 is in the list as well, but buildRecord handles it before searching the list.
    GMSystemHandler_ActivityRewardLog()
        : GMLogTableQuery("Handler_ActivityRewardLog", SK_ActivityReward, {11, 12, 13, 14, 15, 16, 30, 31, 54}, nullptr,
                          0)
    {}

protected:
    // Returns false for a type that is neither 14 nor listed; RewardType, RewardTime and
    // ActivityId have already been set by then.
    bool buildRecord(Engine::DB::ResultSet& rows, Json::Value& record) override
    {
        const Engine::Int32 type = rows.getInteger(kLogType, 0);
        record["RewardType"] = type;
        record["RewardTime"] = rows.getInteger(kLogTime, 0);
        // The description is read as text of up to 128 bytes.
        record["ActivityId"] = GMHandlerSupport::textColumn(rows, kDescription, 128);
        if (type == kItemReward) {
            record["ItemType"] = rows.getInteger(kParam1, 0);
            record["ItemId"] = rows.getInteger(kParam2, 0);
            record["ItemNumber"] = rows.getInteger(kParam3, 0);
            return true;
        }
        // Example: for type 30, which is listed, Number gets the kParam1 column.
        for (Engine::Int32 listed : mLogTypes) {
            if (listed == type) {
                record["Number"] = rows.getInteger(kParam1, 0);
                return true;
            }
        }
        return false;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_ActivityRewardLog, GMA_ActivityRewardLog);
