#include "GMRecordCheck.h"

using namespace GMHandlerSupport;

namespace {

const RequestField kFields[] = {RF_ServerID, RF_Flag, RF_StartTime, RF_StopTime};
// Stored members after "UID", read in this order.
const char* const kIntegerMembers[] = {"Flag", "Index", "Valid", "Time", "LoopTime", "StartTime", "StopTime"};

}  // namespace

// The notices operators set; a non-zero "Flag" lists only notices sharing a
// bit with it. Every notice is listed.
class GMSystemHandler_NoticeCheck : public GMRecordCheck {
public:
    GMSystemHandler_NoticeCheck()
        : GMRecordCheck("Handler_NoticeCheck", "GMhandler_NoticeCheck", GMA_Notice, "Notices", false, kFields, 4)
    {}

protected:
    bool readEntry(const Json::Value& stored, const Run& run, const RecordColumns& columns,
                   Json::Value& detail) override
    {
        detail["UID"] = readString(stored, "UID");
        for (const char* member : kIntegerMembers) {
            detail[member] = readInteger(stored, member);
        }
        detail["Notice"] = readString(stored, "Notice");
        detail["Memo"] = readString(stored, "Memo");
        detail["OperatorID"] = columns.operatorID;
        detail["OpTime"] = columns.time;
        return run.fields.flag == 0 || (detail["Flag"].asInt() & run.fields.flag) != 0;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_NoticeCheck, GMA_NoticeCheck);
