/*
 * Looks up one player in the game database by server ID: type 1 gives the account for an exact
 * name, type 2 the name for an exact account. check turns away any other type and an empty search
 * value. queryLink escapes the value and runs the generated statement. takeRows fills QueryResult
 * only when exactly one row comes back.
 */
#include "GMSingleLinkQuery.h"

using namespace GMHandlerSupport;

namespace {

const RequestField kFields[] = {RF_ServerID, RF_Type, RF_Name, RF_Account};

}  // namespace

// The account of a name, or the name of an account, when exactly one player
// matches.
class GMSystemHandler_PlayerIdentify : public GMSingleLinkQuery {
public:
    // The request's Type field must hold one of these two values; check refuses every other value.
    enum SearchType {
        FindAccountByName = 1,
        FindNameByAccount = 2,
    };

    GMSystemHandler_PlayerIdentify() : GMSingleLinkQuery("Handler_PlayerIdentify", DunmereConfig::DBT_Game, kFields, 4)
    {}

    // `name` and `account` are already escaped for the statement.
    std::string generateSQL(Engine::Int32 serverID, SearchType type, const std::string& name,
                            const std::string& account)
    {
        GeneratedStatement statement;
        // Any type other than FindAccountByName builds the account lookup, so callers must go
        // through check first, which allows only 1 or 2.
        if (type == FindAccountByName) {
            statement.append("SELECT Account FROM Player WHERE ServerID = %d AND Name = \"%s\" ", serverID,
                             name.c_str());
        } else {
            statement.append("SELECT Name FROM Player WHERE  ServerID = %d AND Account = \"%s\" ", serverID,
                             account.c_str());
        }
        return statement.text();
    }

protected:
    void startReply(Run& run) const override
    {
        // QueryResult starts as empty text, so a reply exists even when takeRows finds no single
        // match.
        run.reply = Json::Value(Json::objectValue);
        run.reply["QueryResult"] = "";
    }

    bool check(const RequestFields& fields) override
    {
        if (fields.type != FindAccountByName && fields.type != FindNameByAccount) {
            mLogger.error("Invalid search type");
            return false;
        }
        if (fields.type == FindAccountByName && fields.name.empty()) {
            mLogger.error("Name is empty.");
            return false;
        }
        if (fields.type == FindNameByAccount && fields.account.empty()) {
            mLogger.error("Account is empty.");
            return false;
        }
        return true;
    }

    void queryLink(Engine::DB::Database& connection, Run& run) override
    {
        const SearchType type = static_cast<SearchType>(run.fields.type);
        std::string value;
        // The one escaped value is passed as both name and account. generateSQL reads only the one
        // the type picks, so a single escape is enough.
        if (escapeValue(connection, type == FindAccountByName ? run.fields.name : run.fields.account, run, value)) {
            runGenerated(connection, generateSQL(run.fields.serverID, type, value, value), false, run);
        }
    }

    void takeRows(Engine::DB::ResultSet& rows, Run& run) override
    {
        // No match and several matches alike leave the empty text.
        if (rows.getRowNum() != 1) {
            run.skipResultSets = true;
            return;
        }
        run.reply["QueryResult"] = textColumn(rows, 0, 128);
    }
};

GM_REGISTER_HANDLER(GMSystemHandler_PlayerIdentify, GMA_PlayerIdentify);
