/*
 * Lists the bans operators sent, read by GMRecordCheck from the stored GMA_Ban records under the
 * "Ban" key, each entry paired with its result.
 */
#include "GMRecordCheck.h"

namespace {

// The query is bounded by server ID and time range only; no name is asked for.
const GMHandlerSupport::RequestField kFields[] = {GMHandlerSupport::RF_ServerID, GMHandlerSupport::RF_StartTime,
                                                  GMHandlerSupport::RF_StopTime};

}  // namespace

// The bans operators sent, with their results.
class GMSystemHandler_BanCheck : public GMRecordCheck {
public:
    // Reads the stored records of the GMA_Ban action and lists them under "Ban".
    GMSystemHandler_BanCheck()
        : GMRecordCheck("Handler_BanCheck", "GMhandler_BanCheck", GMA_Ban, "Ban", true, kFields, 3)
    {}

protected:
    // Passes true to readSanction, as MuteCheck does and KickCheck does not, and keeps every
    // entry.
    bool readEntry(const Json::Value& stored, const Run&, const RecordColumns& columns, Json::Value& detail) override
    {
        readSanction(stored, columns, true, detail);
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_BanCheck, GMA_BanCheck);
