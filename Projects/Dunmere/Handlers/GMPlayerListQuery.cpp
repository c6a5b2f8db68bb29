/*
 * Lists game-database players matched on name or account, one JSON object per row. The constructor
 * fixes which key field is read. hasKey tells the all-links base whether that key was given,
 * buildStatement adds the server and key conditions through buildKeyStatement, and takeRows maps
 * each row's columns to reply keys.
 */
#include "GMPlayerListQuery.h"

using namespace GMHandlerSupport;

namespace {

// The three pieces are joined by runs of twelve tabs, as the statement has
// always been sent.
const char kStatement[] =
    "SELECT p.ServerID, p.UUID, p.Account, p.Name, p.GuildName, p.Level, p.Experience, p.VipLevel, "
    "\t\t\t\t\t\t\t\t\t\t\t\t"
    " p.Money, p.GoldMoney, p.Vitality, p.Energy, p.Spar, p.CreateTime, p.LoginTime, p.LogoutTime, p.PlayedTime,"
    "\t\t\t\t\t\t\t\t\t\t\t\t"
    " p.ForbiddenChat, p.ForbiddenLogin from `Player` p where 1 = 1";

// Columns 5 to 18 after ServerID and the four texts, by reply key.
const char* const kIntegerKeys[] = {
    "Level",  "Exp",  "VipLevel",   "Money",     "GoldMoney",  "Vitality",
    "Energy", "Spar", "CreateTime", "LoginTime", "LogoutTime", "PlayedTime",
};
const Engine::Int32 kForbiddenChatColumn = 17;
const Engine::Int32 kForbiddenLoginColumn = 18;
// Byte limit handed to textColumn for Account, Name and GuildName.
const size_t kTextSize = 64;

}  // namespace

GMPlayerListQuery::GMPlayerListQuery(const char* logTag, const char* statementError, RequestField keyField)
    : GMAllLinksQuery(logTag, statementError, DunmereConfig::DBT_Game, mFields, 2),
      mKeyField(keyField), mFields{RF_ServerID, keyField}
{}

bool GMPlayerListQuery::hasKey(const RequestFields& fields) const
{
    // Picks the string for the configured key; an empty one means no key was given.
    return !(mKeyField == RF_Name ? fields.name : fields.account).empty();
}

bool GMPlayerListQuery::buildStatement(Engine::DB::Database& connection, Run& run, std::string& sql)
{
    if (mKeyField == RF_Name) {
        return buildKeyStatement(connection, run, kStatement, "p.ServerID", "p.Name like", run.fields.name, true, sql);
    }
    return buildKeyStatement(connection, run, kStatement, "p.ServerID", "p.Account like", run.fields.account, true,
                             sql);
}

void GMPlayerListQuery::takeRows(Engine::DB::ResultSet& rows, Run& run)
{
    do {
        Json::Value player(Json::objectValue);
        player["ServerID"] = rows.getInteger(0, 0);
        player["Account"] = textColumn(rows, 2, kTextSize);
        player["Name"] = textColumn(rows, 3, kTextSize);
        player["GuildName"] = textColumn(rows, 4, kTextSize);
        // Columns 5 through 16 are read in kIntegerKeys order, with the counter advancing once per
        // key. The array order must therefore follow the SELECT list, from Level to PlayedTime.
        Engine::Int32 column = 5;
        for (const char* key : kIntegerKeys) {
            player[key] = rows.getInteger(column++, 0);
        }
        // The forbidden columns hold an end time. A value of 1000 gives 1 when now is 999 and 0
        // when now is 1001.
        player["Mute"] = rows.getInteger(kForbiddenChatColumn, 0) >= run.now ? 1 : 0;
        player["Ban"] = rows.getInteger(kForbiddenLoginColumn, 0) >= run.now ? 1 : 0;
        run.reply.append(player);
        ++run.rows;
    } while (rows.hasMoreRow());
}
