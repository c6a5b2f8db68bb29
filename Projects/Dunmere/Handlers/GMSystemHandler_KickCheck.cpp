/*
 * Lists the kicks operators sent, read by GMRecordCheck from the stored GMA_Kick records under the
 * "Kick" key, each with its result.
 */
#include "GMRecordCheck.h"

namespace {

// The query is bounded by server ID and time range only.
const GMHandlerSupport::RequestField kFields[] = {GMHandlerSupport::RF_ServerID, GMHandlerSupport::RF_StartTime,
                                                  GMHandlerSupport::RF_StopTime};

}  // namespace

// The kicks operators sent, with their results.
class GMSystemHandler_KickCheck : public GMRecordCheck {
public:
    // Reads the stored records of the GMA_Kick action and lists them under "Kick".
    GMSystemHandler_KickCheck()
        : GMRecordCheck("Handler_KickCheck", "GMhandler_KickCheck", GMA_Kick, "Kick", true, kFields, 3)
    {}

protected:
    // Passes false to readSanction, where BanCheck and MuteCheck pass true, and keeps every entry.
    bool readEntry(const Json::Value& stored, const Run&, const RecordColumns& columns, Json::Value& detail) override
    {
        readSanction(stored, columns, false, detail);
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_KickCheck, GMA_KickCheck);
