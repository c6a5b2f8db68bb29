/*
 * Lists the mutes operators sent, read by GMRecordCheck from the stored GMA_Mute records under the
 * "Mute" key, each with its result.
 */
#include "GMRecordCheck.h"

namespace {

// The query is bounded by server ID and time range only.
const GMHandlerSupport::RequestField kFields[] = {GMHandlerSupport::RF_ServerID, GMHandlerSupport::RF_StartTime,
                                                  GMHandlerSupport::RF_StopTime};

}  // namespace

// The mutes operators sent, with their results.
class GMSystemHandler_MuteCheck : public GMRecordCheck {
public:
    // Reads the stored records of the GMA_Mute action and lists them under "Mute".
    GMSystemHandler_MuteCheck()
        : GMRecordCheck("Handler_MuteCheck", "GMhandler_MuteCheck", GMA_Mute, "Mute", true, kFields, 3)
    {}

protected:
    // Passes true to readSanction, as BanCheck does, and keeps every entry.
    bool readEntry(const Json::Value& stored, const Run&, const RecordColumns& columns, Json::Value& detail) override
    {
        readSanction(stored, columns, true, detail);
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_MuteCheck, GMA_MuteCheck);
