/*
 * Lists the mails operators sent, taken from the stored GMA_Mail records under the "Mails" key.
 * readEntry copies the stored request members into each detail, along with the result, the
 * operator ID and the operation time from the record's columns.
 */
#include "GMRecordCheck.h"

using namespace GMHandlerSupport;

namespace {

// The query is bounded by server ID and time range only.
const RequestField kFields[] = {RF_ServerID, RF_StartTime, RF_StopTime};

}  // namespace

// The mails operators sent, with their receivers, attachments and results.
class GMSystemHandler_MailCheck : public GMRecordCheck {
public:
    // The stored records of the GMA_Mail action are listed under "Mails".
    GMSystemHandler_MailCheck()
        : GMRecordCheck("Handler_MailCheck", "GMhandler_MailCheck", GMA_Mail, "Mails", true, kFields, 3)
    {}

protected:
    // Returns true for every entry. The numeric and text members are read with readInteger and
    // readString, and the operator data comes from columns.
    bool readEntry(const Json::Value& stored, const Run&, const RecordColumns& columns, Json::Value& detail) override
    {
        const Engine::Int32 flag = readInteger(stored, "Flag");
        // Name is copied as a JSON value because it may hold a single name or a list.
        const Json::Value name = stored["Name"];
        const Engine::Int32 time = readInteger(stored, "Time");
        const Engine::Int32 validTime = readInteger(stored, "ValidTime");
        const std::string mail = readString(stored, "Mail");
        const std::string memo = readString(stored, "Memo");
        // Receivers and attachments are listed as they were sent.
        detail["Name"] = name;
        detail["Items"] = stored["Items"];
        detail["Resources"] = stored["Resources"];
        // Result is the record's result column, not a member of the stored request.
        detail["Result"] = columns.result;
        detail["Flag"] = flag;
        detail["Time"] = time;
        detail["ValidTime"] = validTime;
        detail["Mail"] = mail;
        detail["Memo"] = memo;
        detail["OperatorID"] = columns.operatorID;
        detail["OpTime"] = columns.time;
        return true;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_MailCheck, GMA_MailCheck);
