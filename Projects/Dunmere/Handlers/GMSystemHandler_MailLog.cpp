/*
 * Lists the deleted mails of one receiver from a single game database link, newest first.
 * queryLink escapes the name and runs the statement that generateSQL builds. takeRows appends each
 * row as an object straight to run.reply, so the reply is a plain array of mails.
 */
#include "GMSingleLinkQuery.h"

using namespace GMHandlerSupport;

namespace {

// The server ID, the receiver name and the time range are read from the request.
const RequestField kFields[] = {RF_ServerID, RF_Name, RF_StartTime, RF_StopTime};
// The statement asks for 100 rows; the count is tested before each record.
const Engine::Int32 kMaxRecords = 100;

}  // namespace

// The deleted mails of one receiver, newest first.
class GMSystemHandler_MailLog : public GMSingleLinkQuery {
public:
    // One game-database link is used, and the count 4 is the length of kFields.
    GMSystemHandler_MailLog() : GMSingleLinkQuery("Handler_MailLog", DunmereConfig::DBT_Game, kFields, 4) {}

    // `name` is already escaped for the statement.
    std::string generateSQL(const std::string& name, Engine::Int32 serverID, Engine::Int32 startTime,
                            Engine::Int32 stopTime)
    {
        GeneratedStatement statement;
        // The receiver name goes inside quotes. The server ID is always part of the filter, so a 0
        // matches only rows whose ServerID is 0.
        statement.append("SELECT Time, SenderName, MailHead, MailBody, Resources, Items FROM Mails_DEL WHERE "
                         "RecverName = \"%s\" AND ServerID = %d",
                         name.c_str(), serverID);
        // A time of 0 leaves that end of the range open.
        if (startTime != 0) {
            statement.append(" AND Time >= %d", startTime);
        }
        if (stopTime != 0) {
            statement.append(" AND Time <= %d", stopTime);
        }
        statement.append(" ORDER BY Time DESC LIMIT 100");
        return statement.text();
    }

protected:
    // checkName refuses requests whose name fails it before any query runs.
    bool check(const RequestFields& fields) override { return checkName(fields.name); }

    void queryLink(Engine::DB::Database& connection, Run& run) override
    {
        std::string name;
        // Nothing runs when escaping fails.
        if (escapeValue(connection, run.fields.name, run, name)) {
            runGenerated(connection, generateSQL(name, run.fields.serverID, run.fields.startTime, run.fields.stopTime),
                         false, run);
        }
    }

    // The current row is read before hasMoreRow is tested, so this expects to be called on a row.
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        do {
            if (run.rows > kMaxRecords) {
                break;
            }
            Json::Value mail(Json::objectValue);
            // The column indexes follow the select list: Time, SenderName, MailHead, MailBody,
            // Resources, Items.
            mail["SendTime"] = rows.getInteger(0, 0);
            // The text columns are read up to 64 or 512 bytes each.
            mail["Sender"] = textColumn(rows, 1, 64);
            mail["MailHead"] = textColumn(rows, 2, 64);
            mail["MailBody"] = textColumn(rows, 3, 512);
            mail["Res"] = textColumn(rows, 4, 512);
            mail["Items"] = textColumn(rows, 5, 512);
            run.reply.append(mail);
            ++run.rows;
        } while (rows.hasMoreRow());
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_MailLog, GMA_MailLog);
