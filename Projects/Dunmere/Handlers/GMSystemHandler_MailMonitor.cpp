/*
 * Lists the mails whose receiver name starts with the request's name, from each game database.
 * buildStatement asks buildKeyStatement for a like filter on RecverName. takeRows puts each row
 * into result["Mails"] at index run.rows and copies the result into the reply.
 */
#include "GMAllLinksQuery.h"

using namespace GMHandlerSupport;

namespace {

// Column 0, ServerID, is selected but takeRows does not read it into the mails.
const char kStatement[] = "select ServerID,ReadFlag,Time,ValidTime,SenderName,RecverName,MailHead,MailBody,Resources,"
                          "Items from `Mails` p where 1 = 1";
// Only the server ID and the name are read from the request.
const RequestField kFields[] = {RF_ServerID, RF_Name};

}  // namespace

// Mails whose receiver name starts with the request's "Name".
class GMSystemHandler_MailMonitor : public GMAllLinksQuery {
public:
    // Game databases are queried, and the count 2 is the length of kFields.
    GMSystemHandler_MailMonitor()
        : GMAllLinksQuery("Handler_MailMonitor", "GMhandler_MailMonitor", DunmereConfig::DBT_Game, kFields, 2)
    {}

protected:
    bool hasKey(const RequestFields& fields) const override { return !fields.name.empty(); }

    // The flag true asks for the like comparison; the ItemCheck handler passes false for an exact
    // name.
    bool buildStatement(Engine::DB::Database& connection, Run& run, std::string& sql) override
    {
        return buildKeyStatement(connection, run, kStatement, "p.ServerID", "p.RecverName like", run.fields.name, true,
                                 sql);
    }

    // The current row is read before hasMoreRow is tested, so this expects to be called on a row.
    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        do {
            Json::Value mail(Json::objectValue);
            mail["ReadFlag"] = rows.getInteger(1, 0);
            mail["Time"] = rows.getInteger(2, 0);
            mail["ValidTime"] = rows.getInteger(3, 0);
            mail["SenderName"] = textColumn(rows, 4, 64);
            mail["Name"] = textColumn(rows, 5, 64);
            mail["MailHead"] = textColumn(rows, 6, 64);
            // MailBody is read up to 1024 bytes, more than the other text columns.
            mail["MailBody"] = textColumn(rows, 7, 1024);
            mail["Resources"] = textColumn(rows, 8, 512);
            mail["Items"] = textColumn(rows, 9, 512);
            // Indexing with run.rows turns Mails into an array on first use, and the mails of
            // later calls follow the earlier ones.
            run.result["Mails"][run.rows] = mail;
            ++run.rows;
        } while (rows.hasMoreRow());
        // ServerID is the request's value, not the value read from the rows.
        run.result["ServerID"] = run.fields.serverID;
        run.reply = run.result;
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_MailMonitor, GMA_MailMonitor);
