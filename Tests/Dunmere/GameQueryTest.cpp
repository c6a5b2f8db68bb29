// The game-database query handlers against two game databases of their own
// on the test server: exact replies and codes, server ID 0 over both (one of
// them down), names with quotes and backslashes, the length limits of the
// statements.
#include <gtest/gtest.h>

#include <json/json.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GMQueryAsk.h"
#include "JsonWriter.h"
#include "GMQueryTestKit.h"

using GMQueryAsk::Answer;
using GMQueryAsk::ask;
using GMQueryAsk::askLogged;
using GMQueryAsk::parse;
using GMQueryTestKit::Link;
using GMQueryTestKit::ScratchDatabase;

namespace {

// Two scratch game databases are built once for the whole suite, filled with fixed players, roles,
// items and mails, and shared by every test. Each test loads a config, either twoDatabases() or
// its own dmrJson links, some pointing at an unreachable port. It sends requests through ask or
// askLogged and compares the result code, the exact reply text or its parsed JSON, and sometimes
// lines of the captured log. Tests that write to database A must undo it, since other tests count
// its rows.
const char kGameA[] = "gmq_game_a";
const char kGameB[] = "gmq_game_b";
// Nothing listens here: a link that cannot be reached.
const int kDeadPort = 1;

// Every scratch game database gets these five tables; B fills only Player, Role and Item, so its
// Mails and Mails_DEL stay empty.
const std::vector<std::string> kGameTables = {"Player", "Role", "Item", "Mails", "Mails_DEL"};

// The 19 column names that every Player tuple below must follow in order; ForbiddenChat and
// ForbiddenLogin come last and hold times that the handlers compare with the present.
const char kPlayerColumns[] = "INSERT INTO Player (UUID, ServerID, Account, Name, GuildName, Level, Experience, "
                              "VipLevel, Money, GoldMoney, Vitality, Energy, Spar, CreateTime, LoginTime, "
                              "LogoutTime, PlayedTime, ForbiddenChat, ForbiddenLogin) VALUES ";

// A JSON string literal of `text`.
std::string quoted(const std::string& text)
{
    // writeJson ends its text with a newline, as every expected reply here does; dropping it lets
    // the literal be spliced into a request, e.g. q"1 becomes "q\"1" with its quotes and escape.
    std::string literal = Engine::writeJson(Json::Value(text));
    literal.pop_back();
    return literal;
}

// The suite fixture: the databases live in static members, so all tests see the same rows and any
// row a test adds must be removed again.
class GameQueryTest : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite.
    static void SetUpTestSuite()
    {
        sGameA.reset(new ScratchDatabase(kGameA, "game", kGameTables));
        sGameB.reset(new ScratchDatabase(kGameB, "game", kGameTables));
        // later is an hour ahead and earlier five seconds back, so a forbid time of later is
        // active and earlier has run out; Alice is therefore muted but not banned, Alicia banned
        // but not muted.
        const std::string later = std::to_string(time(nullptr) + 3600);
        const std::string earlier = std::to_string(time(nullptr) - 5);
        // Database A holds 10 players: three with an Ali prefix on server 1 (MalAli only contains
        // it), four whose names hold quotes or backslashes (SQL 'q\\1' stores q\1) with levels 1
        // to 4, two named Twin, and Carol.
        sGameA->run(std::string(kPlayerColumns) +
                    "('a1', 1, 'acc_alice', 'Alice', 'Dawn', 30, 12000, 2, 5000, 120, 80, 40, 7, 1700000000, "
                    "1700100000, 1700103600, 86400, " +
                    later + ", " + earlier +
                    "),"
                    "('a2', 1, 'acc_alicia', 'Alicia', NULL, 12, 800, 0, 300, 0, 60, 20, 0, 1, 2, 3, 4, " +
                    earlier + ", " + later +
                    "),"
                    "('a3', 1, 'acc_mal', 'MalAli', 'x', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a4', 2, 'acc_q1', 'q\"1', '', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a5', 2, 'acc_q2', 'q''1', '', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a6', 2, 'acc_q3', 'q\\\\1', '', 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a7', 2, 'acc_q4', 'q\\\\\"1', '', 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a8', 2, 'acc_twin1', 'Twin', '', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a9', 2, 'acc_twin2', 'Twin', '', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),"
                    "('a10', 2, 'acc_carol', 'Carol', '', 45, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
        // Alice: two roles of job 3 and one of job 1. Carol: one role, one item.
        sGameA->run("INSERT INTO Role (UUID, PlayerUUID, RoleJob) VALUES ('ra1', 'a1', 3), ('ra2', 'a1', 3), "
                    "('ra3', 'a1', 1), ('rc1', 'a10', 2), ('rq1', 'a4', 1), ('rq2', 'a5', 1), ('rq3', 'a6', 1), "
                    "('rq4', 'a7', 1)");
        // Each quoted-name role carries item ID equal to its player's level, so a lookup can be
        // tied to its row; ra1 and ra2 share job 3 and carry 301, 302 and 311.
        sGameA->run("INSERT INTO Item (RoleUUID, ItemPosition, ItemID) VALUES ('ra1', 0, 301), ('ra1', 1, 302), "
                    "('ra2', 0, 311), ('ra3', 0, 101), ('rc1', 4, 204), ('rq1', 0, 1), ('rq2', 0, 2), "
                    "('rq3', 0, 3), ('rq4', 0, 4)");
        // One mail to Alice and one to MalAli, so a receiver prefix of Ali must pick out only the
        // first.
        sGameA->run("INSERT INTO Mails (ServerID, ReadFlag, Time, ValidTime, SenderName, RecverName, MailHead, "
                    "MailBody, Resources, Items) VALUES (1, 1, 1700400000, 604800, 'GM', 'Alice', 'Welcome', "
                    "'Welcome to the realm.', '1:100', '10001:1'), (1, 0, 1700400001, 0, 'Bob', 'MalAli', 'Hi', "
                    "'Hi.', '', '')");
        // 150 deleted mails of Alice, one a second.
        std::string mails = "INSERT INTO Mails_DEL (ServerID, RecverName, Time, SenderName, MailHead, MailBody, "
                            "Resources, Items) VALUES ";
        // The times run from 1000 to 1149, one per mail, so the newest hundred span 1149 down to
        // 1050.
        for (int i = 0; i < 150; ++i) {
            mails += (i ? ", " : "") + std::string("(1, 'Alice', ") + std::to_string(1000 + i) +
                     ", 'GM', 'Head', 'Body', 'Res', 'It')";
        }
        // One deleted mail on server 2 for the receiver q"1, so MailLog can be checked with a
        // quoted name.
        sGameA->run(mails + ", (2, 'q\"1', 77, 'GM', 'Quoted', '', '', '')");

        // B repeats the name Alice on server 3 with other values and adds Alina, whose
        // ForbiddenChat is later, making her the only muted player in B.
        sGameB->run(std::string(kPlayerColumns) +
                    "('b1', 3, 'acc_alice3', 'Alice', 'Noon', 20, 4000, 1, 1500, 10, 70, 30, 2, 5, 6, 7, 8, 0, 0),"
                    "('b2', 3, 'acc_alina', 'Alina', '', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, " +
                    later + ", 0)");
        // B's Alice has one role of job 5 with item 501 at position 2, the values ItemCheck over
        // server 0 must return.
        sGameB->run("INSERT INTO Role (UUID, PlayerUUID, RoleJob) VALUES ('rb1', 'b1', 5)");
        sGameB->run("INSERT INTO Item (RoleUUID, ItemPosition, ItemID) VALUES ('rb1', 2, 501)");
    }

    // Runs once after the last test and releases both scratch databases.
    static void TearDownTestSuite()
    {
        sGameA.reset();
        sGameB.reset();
    }

    // Game database A serves servers 1 and 2, B serves server 3.
    static std::unique_ptr<DunmereConfig> twoDatabases()
    {
        // Servers 1 and 2 share database A, so the handlers must filter by ServerID inside it;
        // Carol sits on server 2 and is not found when server 1 is asked.
        return GMQueryAsk::loadConfig(
            GMQueryTestKit::dmrJson({Link{kGameA, {1, 2}}, Link{kGameB, {3}}}, {Link{kGameA, {1}}}, Link{"gmlog", {}}));
    }

    // Shared by all tests of the suite; set in SetUpTestSuite and released in TearDownTestSuite.
    static std::unique_ptr<ScratchDatabase> sGameA;
    static std::unique_ptr<ScratchDatabase> sGameB;
};

std::unique_ptr<ScratchDatabase> GameQueryTest::sGameA;
std::unique_ptr<ScratchDatabase> GameQueryTest::sGameB;

}  // namespace

// A text as a log line shows it: tabs and backslashes escaped.
static std::string asLogged(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '\t' ? std::string("\\t") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return out;
}

TEST_F(GameQueryTest, PlayerCheckAnswersEveryValueOfThePlayer)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // The request ends in a newline, which the handler accepts. The reply's keys come out sorted,
    // Exp comes from Experience, and Mute and Ban show whether ForbiddenChat and ForbiddenLogin
    // lie in the future.
    Answer answer = ask(GMA_PlayerCheck, "{\"Name\":\"Alice\",\"ServerID\":1}\n", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("[{\"Account\":\"acc_alice\",\"Ban\":0,\"CreateTime\":1700000000,\"Energy\":40,\"Exp\":12000,"
              "\"GoldMoney\":120,\"GuildName\":\"Dawn\",\"Level\":30,\"LoginTime\":1700100000,\"LogoutTime\":"
              "1700103600,\"Money\":5000,\"Mute\":1,\"Name\":\"Alice\",\"PlayedTime\":86400,\"ServerID\":1,"
              "\"Spar\":7,\"VipLevel\":2,\"Vitality\":80}]\n",
              answer.reply);

    // A prefix: the names that begin with it, not the one that holds it
    // inside; a NULL guild reads as the empty text; Ban from ForbiddenLogin.
    answer = ask(GMA_PlayerCheck, "{\"Name\":\"Ali\",\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    // On server 1, Ali matches Alice and Alicia but not MalAli, so exactly two entries come back.
    Json::Value players = parse(answer.reply);
    ASSERT_EQ(2u, players.size()) << answer.reply;
    for (const Json::Value& player : players) {
        EXPECT_NE("MalAli", player["Name"].asString());
        if (player["Name"] == "Alicia") {
            EXPECT_EQ("", player["GuildName"].asString());
            EXPECT_EQ(0, player["Mute"].asInt());
            EXPECT_EQ(1, player["Ban"].asInt());
        }
    }
}

TEST_F(GameQueryTest, PlayerInfoLooksUpAccountPrefixes)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // The prefix acc_twin matches acc_twin1 and acc_twin2; both players are named Twin, so
    // players[0] is checked without relying on their order.
    Answer answer = ask(GMA_PlayerInfo, "{\"Account\":\"acc_twin\",\"ServerID\":2}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value players = parse(answer.reply);
    ASSERT_EQ(2u, players.size()) << answer.reply;
    EXPECT_EQ("Twin", players[0]["Name"].asString());
    // 18 keys, the same set PlayerCheck returns for Alice above.
    EXPECT_EQ(18u, players[0].size());

    answer = ask(GMA_PlayerInfo, "{\"Account\":\"nobody\",\"ServerID\":2}", *config);
    // No matching account is a NotFoundData code with an empty array, not an error.
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
}

// Requests that name nothing to look for never open a database: the links
// here cannot be reached, and the answer is still "nothing found".
TEST_F(GameQueryTest, RequestsWithoutKeyOrOfWrongTypeTouchNoDatabase)
{
    // Every link of this config points at the dead port, so any attempt to connect would write a
    // Connecting line, which the loop below rejects.
    std::unique_ptr<DunmereConfig> config = GMQueryAsk::loadConfig(
        GMQueryTestKit::dmrJson({Link{kGameA, {1}, kDeadPort}}, {Link{kGameA, {1}, kDeadPort}}, Link{"gmlog", {}}));
    struct Case {
        GMAction action;
        const char* data;
        GMResult code;
        const char* reply;
    };
    // A missing or empty key means nothing found, while a key of the wrong type, text that is not
    // JSON, or a missing Name for MailLog and PlayerStateCheck is a request error. JSON that is an
    // array yields GMR_Unknown. AbnormalCheck replies null rather than an empty array, and Status
    // 0 counts as no status.
    const Case cases[] = {
        {GMA_PlayerCheck, "{\"ServerID\":1}", GMR_NotFoundData, "[]\n"},
        {GMA_PlayerCheck, "{\"Name\":\"\",\"ServerID\":1}", GMR_NotFoundData, "[]\n"},
        {GMA_PlayerCheck, "{\"Name\":5,\"ServerID\":1}", GMR_RequestError, "[]\n"},
        {GMA_PlayerCheck, "{\"Name\":\"Alice\",\"ServerID\":\"1\"}", GMR_RequestError, "[]\n"},
        {GMA_PlayerCheck, "not json", GMR_RequestError, "[]\n"},
        {GMA_PlayerCheck, "[1]", GMR_Unknown, "[]\n"},
        {GMA_PlayerInfo, "{\"Account\":\"\"}", GMR_NotFoundData, "[]\n"},
        {GMA_ItemCheck, "{\"Name\":\"\",\"ServerID\":1}", GMR_NotFoundData, "[]\n"},
        {GMA_AbnormalCheck, "{\"ServerID\":1}", GMR_NotFoundData, "null\n"},
        {GMA_AbnormalCheck, "{\"Status\":0,\"ServerID\":1}", GMR_NotFoundData, "null\n"},
        {GMA_MailMonitor, "{\"ServerID\":1}", GMR_NotFoundData, "[]\n"},
        {GMA_MailLog, "{\"ServerID\":1}", GMR_RequestError, "[]\n"},
        {GMA_MailLog, "null", GMR_RequestError, "[]\n"},
        {GMA_PlayerStateCheck, "{\"Name\":\"\",\"ServerID\":1}", GMR_RequestError, "[]\n"},
        {GMA_PlayerIdentify, "{\"Type\":3,\"Name\":\"Alice\",\"ServerID\":1}", GMR_RequestError,
         "{\"QueryResult\":\"\"}\n"},
        {GMA_PlayerIdentify, "{\"Type\":1,\"Name\":\"\",\"ServerID\":1}", GMR_RequestError, "{\"QueryResult\":\"\"}\n"},
        {GMA_PlayerIdentify, "{\"Type\":2,\"Name\":\"Alice\",\"Account\":\"\",\"ServerID\":1}", GMR_RequestError,
         "{\"QueryResult\":\"\"}\n"},
        {GMA_PlayerIdentify, "{\"Type\":1,\"Name\":\"Alice\",\"Account\":7,\"ServerID\":1}", GMR_RequestError,
         "{\"QueryResult\":\"\"}\n"},
    };
    for (const Case& c : cases) {
        // The trace names the action by its enum number with the request, so a failure points to
        // its case.
        SCOPED_TRACE(std::to_string(c.action) + " " + c.data);
        std::string log;
        Answer answer = askLogged(c.action, c.data, *config, log);
        EXPECT_EQ(c.code, answer.code);
        EXPECT_EQ(c.reply, answer.reply);
        // The absence of any Connecting line proves the handler returned before touching a
        // database.
        EXPECT_EQ(std::string::npos, log.find("Connecting")) << log;
    }
}

TEST_F(GameQueryTest, RefusalsAreLoggedWithTheirLines)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    struct Case {
        GMAction action;
        const char* data;
        const char* line;
    };
    // Lines that end in ": " are followed by the parser's own message, so only the fixed prefix is
    // searched for.
    const Case cases[] = {
        {GMA_PlayerCheck, "{\"Name\":5}", "[ERROR][Handler_PlayerCheck] Parse content failed: "},
        {GMA_MailLog, "{\"Name\":\"\"}", "[ERROR][Handler_MailLog] Player name is empty.\n"},
        {GMA_MailLog, "[]", "[ERROR][Handler_MailLog] Request parse error, invalid json data.\n"},
        {GMA_PlayerStateCheck, "{", "[ERROR][Handler_PlayerStateCheck] Request parse error: "},
        {GMA_PlayerIdentify, "{\"Type\":0}", "[ERROR][Handler_PlayerIdentify] Invalid search type\n"},
        {GMA_PlayerIdentify, "{\"Type\":1}", "[ERROR][Handler_PlayerIdentify] Name is empty.\n"},
        {GMA_PlayerIdentify, "{\"Type\":2}", "[ERROR][Handler_PlayerIdentify] Account is empty.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        std::string log;
        askLogged(c.action, c.data, *config, log);
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}

TEST_F(GameQueryTest, ServerZeroVisitsEveryGameDatabaseInOrder)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // Ali matches Alice and Alicia on server 1 in A and Alice and Alina on server 3 in B, four in
    // all.
    Answer answer = ask(GMA_PlayerCheck, "{\"Name\":\"Ali\",\"ServerID\":0}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value players = parse(answer.reply);
    ASSERT_EQ(4u, players.size()) << answer.reply;
    // Database A's players first (servers 1), then B's (server 3).
    EXPECT_EQ(1, players[0]["ServerID"].asInt());
    EXPECT_EQ(1, players[1]["ServerID"].asInt());
    EXPECT_EQ(3, players[2]["ServerID"].asInt());
    EXPECT_EQ(3, players[3]["ServerID"].asInt());
}

// A database that cannot be reached costs its own rows, and the answer says
// that a database failed rather than calling a partial list a success.
TEST_F(GameQueryTest, ServerZeroWithOneDatabaseDown)
{
    // Database A is reachable and B points at the dead port.
    std::unique_ptr<DunmereConfig> config = GMQueryAsk::loadConfig(GMQueryTestKit::dmrJson(
        {Link{kGameA, {1, 2}}, Link{kGameB, {3}, kDeadPort}}, {Link{kGameA, {1}}}, Link{"gmlog", {}}));
    std::string log;
    Answer answer = askLogged(GMA_PlayerCheck, "{\"Name\":\"Ali\",\"ServerID\":0}", *config, log);
    // A's two players still come back, but the code is GMR_DBError because B failed.
    EXPECT_EQ(GMR_DBError, answer.code);
    Json::Value players = parse(answer.reply);
    ASSERT_EQ(2u, players.size()) << answer.reply;
    EXPECT_EQ(1, players[0]["ServerID"].asInt());
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_PlayerCheck] Connecting to Server Default failed.\n"))
        << log;
    // Next to it: which link, and the database's own reason.
    const std::string deadLink =
        "database " + std::string(kGameB) + " on " + TestDatabase::settings().host + ":" + std::to_string(kDeadPort);
    EXPECT_NE(std::string::npos,
              log.find("[ERROR][Handler_PlayerCheck] Connecting to " + deadLink + " failed: Can't connect"))
        << log;

    // Only the server whose database is down: nothing, and a database error.
    answer = ask(GMA_PlayerCheck, "{\"Name\":\"Ali\",\"ServerID\":3}", *config);
    // Server 3 lives only on the dead B, so nothing can be read and the reply is an empty list.
    EXPECT_EQ(GMR_DBError, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
    // A server no database serves.
    answer = askLogged(GMA_PlayerCheck, "{\"Name\":\"Ali\",\"ServerID\":9}", *config, log);
    EXPECT_EQ(GMR_DBError, answer.code);
    // Server 9 appears in no link, which is reported as a database error with its own log line.
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_PlayerCheck] Can not found DB info.\n")) << log;
}

// Quotes and backslashes in a name are matched as that very text, and the
// statement keeps its shape: the value is escaped on the live connection.
TEST_F(GameQueryTest, NamesWithQuotesAndBackslashesMatchExactly)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    struct Case {
        std::string name;
        int level;
        int itemID;
    };
    // Each name matches one row of A on server 2 exactly, and its level and item ID are equal, so
    // every lookup can be checked against the right row.
    const Case cases[] = {
        {"q\"1", 1, 1},
        {"q'1", 2, 2},
        {"q\\1", 3, 3},
        {"q\\\"1", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // JSON-escapes the name so the request stays valid JSON whatever quotes or backslashes it
        // holds.
        const std::string name = quoted(c.name);
        Answer answer = ask(GMA_PlayerStateCheck, "{\"Name\":" + name + ",\"ServerID\":2}", *config);
        EXPECT_EQ(GMR_Ok, answer.code);
        // These rows were stored with both forbid times 0.
        EXPECT_EQ("[{\"ForbiddenChat\":0,\"ForbiddenLogin\":0}]\n", answer.reply);

        answer = ask(GMA_ItemCheck, "{\"Name\":" + name + ",\"ServerID\":2}", *config);
        EXPECT_EQ(GMR_Ok, answer.code);
        Json::Value player = parse(answer.reply);
        EXPECT_EQ(c.name, player["Name"].asString());
        EXPECT_EQ(c.level, player["Level"].asInt());
        EXPECT_EQ(c.itemID, player["Roles"][0]["Equipment"][0]["ItemID"].asInt());

        answer = ask(GMA_PlayerIdentify, "{\"Type\":1,\"Name\":" + name + ",\"ServerID\":2}", *config);
        EXPECT_EQ(GMR_Ok, answer.code);
        // The four rows have accounts acc_q1 to acc_q4, numbered like their levels.
        EXPECT_EQ("acc_q" + std::to_string(c.level), parse(answer.reply)["QueryResult"].asString());

        // A prefix stays a LIKE pattern, where a backslash escapes the next
        // character; quotes alone are plain text there too.
        if (c.name.find('\\') == std::string::npos) {
            // A name with only quotes is a prefix of its own row and of no other, so exactly one
            // player comes back.
            answer = ask(GMA_PlayerCheck, "{\"Name\":" + name + ",\"ServerID\":2}", *config);
            EXPECT_EQ(GMR_Ok, answer.code);
            EXPECT_EQ(1u, parse(answer.reply).size()) << answer.reply;
        }
    }

    // The logged statement is the designed text with the escaped value,
    // written as data (tabs and backslashes escaped once more for the log).
    std::string log;
    // The request's JSON decodes to the four characters q, backslash, quote, 1; only the second
    // call's log is checked.
    ask(GMA_PlayerCheck, "{\"Name\":\"q\\\\\\\"1\",\"ServerID\":2}", *config);
    askLogged(GMA_PlayerCheck, "{\"Name\":\"q\\\\\\\"1\",\"ServerID\":2}", *config, log);
    // After escaping on the connection, the backslash doubles and the quote gains a backslash,
    // giving q\\\"1 with the LIKE wildcard % appended; the tabs belong to the statement text
    // itself.
    const std::string statement =
        "SELECT p.ServerID, p.UUID, p.Account, p.Name, p.GuildName, p.Level, p.Experience, p.VipLevel, "
        "\t\t\t\t\t\t\t\t\t\t\t\t p.Money, p.GoldMoney, p.Vitality, p.Energy, p.Spar, p.CreateTime, p.LoginTime, "
        "p.LogoutTime, p.PlayedTime,\t\t\t\t\t\t\t\t\t\t\t\t p.ForbiddenChat, p.ForbiddenLogin from `Player` p "
        "where 1 = 1 and p.ServerID = 2 and p.Name like \"q\\\\\\\"1%\"";
    // asLogged puts the statement in the form a log line shows, so its tabs and the escaped
    // value's backslashes are compared with one more level of escaping.
    EXPECT_NE(std::string::npos, log.find("[ LOG ][Handler_PlayerCheck] " + asLogged(statement) + "\n")) << log;

    // Injection attempts find nobody and change nothing.
    const char* attempts[] = {
        "{\"Name\":\"\\\" or 1=1 -- \",\"ServerID\":2}",
        "{\"Name\":\"x\\\\\\\" or \\\"1\\\"=\\\"1\",\"ServerID\":2}",
        "{\"Name\":\"'; DROP TABLE Player; -- \",\"ServerID\":2}",
    };
    for (const char* attempt : attempts) {
        SCOPED_TRACE(attempt);
        // PlayerStateCheck answers Ok with an empty list when nobody matches, while PlayerCheck
        // reports NotFoundData for the same request.
        Answer answer = ask(GMA_PlayerStateCheck, attempt, *config);
        EXPECT_EQ(GMR_Ok, answer.code);
        EXPECT_EQ("[]\n", answer.reply);
        EXPECT_EQ(GMR_NotFoundData, ask(GMA_PlayerCheck, attempt, *config).code);
    }
    // A still has its 10 players, so no statement removed or added rows; this also relies on the
    // z0 row of another test being deleted again.
    EXPECT_EQ("10", sGameA->query("SELECT COUNT(*) FROM Player")[0][0]);
}

// Statement lines carry names from the request: bytes below 0x20 that SQL
// escaping lets through are written escaped, so a name cannot forge or
// garble a log line.
TEST_F(GameQueryTest, StatementLinesLogNamesAsData)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    const struct {
        GMAction action;
        const char* tag;
    } cases[] = {{GMA_PlayerCheck, "[ LOG ][Handler_PlayerCheck] "},
                 {GMA_ItemCheck, "[ LOG ][Handler_ItemCheck] run sql :"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        std::string log;
        // After JSON decoding the name holds the bytes 0x01, 0x1b and 0x08 between the letters;
        // the log must show them in their \x form instead.
        askLogged(c.action, "{\"Name\":\"x\\u0001y\\u001b[2Jz\\u0008\",\"ServerID\":2}", *config, log);
        EXPECT_NE(std::string::npos, log.find(c.tag)) << log;
        EXPECT_NE(std::string::npos, log.find("x\\x01y\\x1b[2Jz\\x08")) << log;
        // None of the raw bytes may appear anywhere in the captured log.
        for (char raw : {'\x01', '\x1b', '\x08'}) {
            EXPECT_EQ(std::string::npos, log.find(raw)) << log;
        }
    }
}

// The longest value each statement takes, after escaping; one byte more is
// refused without sending a shortened statement.
TEST_F(GameQueryTest, OverLongNamesAreRefused)
{
    // The fitting value of each case must be accepted with the handler's normal answer for an
    // unknown name: NotFoundData for the prefix lookups and Ok for the rest. The value one byte
    // longer must give GMR_RequestError.
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    struct Case {
        GMAction action;
        const char* field;
        const char* extra;
        size_t longest;
        GMResult fitting;
        const char* line;
    };
    // Server ID 1: one digit in the single-link statements.
    const Case cases[] = {
        {GMA_PlayerCheck, "Name", "", 107, GMR_NotFoundData,
         "[ERROR][Handler_PlayerCheck] GMhandler_PlayerCheck[127.0.0.1:gmq_game_a] can't create statement!\n"},
        {GMA_PlayerInfo, "Account", "", 104, GMR_NotFoundData,
         "[ERROR][Handler_PlayerInfo] GMSystemHandler_PlayerInfo[127.0.0.1:gmq_game_a] can't create statement!\n"},
        {GMA_ItemCheck, "Name", "", 106, GMR_NotFoundData, nullptr},
        {GMA_MailMonitor, "Name", "", 101, GMR_NotFoundData,
         "[ERROR][Handler_MailMonitor] GMhandler_MailMonitor[127.0.0.1:gmq_game_a] can't create statement!\n"},
        {GMA_MailLog, "Name", "", 396, GMR_Ok,
         "[ERROR][Handler_MailLog] [127.0.0.1:gmq_game_a] Can't create statement!\n"},
        {GMA_PlayerStateCheck, "Name", "", 430, GMR_Ok,
         "[ERROR][Handler_PlayerStateCheck] [127.0.0.1:gmq_game_a] Can't create statement!\n"},
        {GMA_PlayerIdentify, "Name", ",\"Type\":1", 451, GMR_Ok,
         "[ERROR][Handler_PlayerIdentify] [127.0.0.1:gmq_game_a] Can't create statement!\n"},
        {GMA_PlayerIdentify, "Account", ",\"Type\":2", 450, GMR_Ok,
         "[ERROR][Handler_PlayerIdentify] [127.0.0.1:gmq_game_a] Can't create statement!\n"},
    };
    for (const Case& c : cases) {
        for (bool escaped : {false, true}) {
            // The limit counts escaped bytes: a quote takes two.
            const size_t quotes = escaped ? c.longest / 2 : 0;
            const std::string fits = std::string(quotes, '"') + std::string(c.longest - 2 * quotes, 'n');
            const std::string over = fits + "n";
            SCOPED_TRACE(std::to_string(c.action) + (escaped ? " escaped" : " plain"));
            std::string log;
            Answer answer =
                askLogged(c.action, std::string("{\"ServerID\":1,\"") + c.field + "\":" + quoted(fits) + c.extra + "}",
                          *config, log);
            EXPECT_EQ(c.fitting, answer.code);
            // ItemCheck has no refusal line to look for, so only its codes are checked.
            if (c.line) {
                EXPECT_EQ(std::string::npos, log.find(c.line)) << log;
            }
            answer =
                askLogged(c.action, std::string("{\"ServerID\":1,\"") + c.field + "\":" + quoted(over) + c.extra + "}",
                          *config, log);
            EXPECT_EQ(GMR_RequestError, answer.code);
            if (c.line) {
                EXPECT_NE(std::string::npos, log.find(c.line)) << log;
            }
        }
    }
}

TEST_F(GameQueryTest, ItemCheckGroupsItemsByRoleJob)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // Carol has one role of job 2 holding item 204 at position 4, and the reply is a single object
    // with sorted keys, not a list.
    Answer answer = ask(GMA_ItemCheck, "{\"Name\":\"Carol\",\"ServerID\":2}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Account\":\"acc_carol\",\"Level\":45,\"Name\":\"Carol\",\"Roles\":[{\"Equipment\":[{\"ItemID\":204,"
              "\"ItemPos\":4}],\"RoleJob\":2}],\"ServerID\":2}\n",
              answer.reply);

    // Two roles of job 3 and one of job 1: job 1 first, job 3 holding the
    // items of both its roles.
    answer = ask(GMA_ItemCheck, "{\"Name\":\"Alice\",\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value player = parse(answer.reply);
    ASSERT_EQ(2u, player["Roles"].size()) << answer.reply;
    EXPECT_EQ(1, player["Roles"][0]["RoleJob"].asInt());
    EXPECT_EQ("[{\"ItemID\":101,\"ItemPos\":0}]\n", Engine::writeJson(player["Roles"][0]["Equipment"]));
    EXPECT_EQ(3, player["Roles"][1]["RoleJob"].asInt());
    // A multiset compares the three job-3 items without relying on the order in which the two
    // roles' items are listed.
    std::multiset<int> items;
    for (const Json::Value& item : player["Roles"][1]["Equipment"]) {
        items.insert(item["ItemID"].asInt());
    }
    EXPECT_EQ((std::multiset<int>{301, 302, 311}), items);

    // An unknown name gives NotFoundData with an empty list, although a match is a single object.
    answer = ask(GMA_ItemCheck, "{\"Name\":\"Nobody\",\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
}

// Alice has two roles in database A and one in B: over both, the answer is
// B's player with B's role only, none of A's roles carried along.
TEST_F(GameQueryTest, ItemCheckKeepsNoRolesOfAnEarlierDatabase)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // Alice exists in both databases; the single object in the reply carries only B's values, its
    // job-5 role and item 501.
    Answer answer = ask(GMA_ItemCheck, "{\"Name\":\"Alice\",\"ServerID\":0}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Account\":\"acc_alice3\",\"Level\":20,\"Name\":\"Alice\",\"Roles\":[{\"Equipment\":[{\"ItemID\":501,"
              "\"ItemPos\":2}],\"RoleJob\":5}],\"ServerID\":3}\n",
              answer.reply);
}

TEST_F(GameQueryTest, AbnormalCheckListsMutedOrBannedPlayers)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // Status 1 on server 1 lists only players whose ForbiddenChat is still ahead, which is Alice
    // alone.
    Answer answer = ask(GMA_AbnormalCheck, "{\"Status\":1,\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value reply = parse(answer.reply);
    EXPECT_EQ(1, reply["ServerID"].asInt());
    ASSERT_EQ(1u, reply["Abnormal"].size()) << answer.reply;
    const Json::Value& muted = reply["Abnormal"][0];
    EXPECT_EQ("Alice", muted["Name"].asString());
    EXPECT_EQ("acc_alice", muted["Account"].asString());
    EXPECT_EQ(30, muted["Level"].asInt());
    EXPECT_EQ(2, muted["VipLevel"].asInt());
    // The reported Time equals the stored ForbiddenChat, read back as text from the database for
    // comparison.
    EXPECT_EQ(sGameA->query("SELECT ForbiddenChat FROM Player WHERE UUID = 'a1'")[0][0],
              std::to_string(muted["Time"].asInt()));
    EXPECT_EQ(1, muted["Status"].asInt());
    // Name, Account, Level, VipLevel, Time and Status, and nothing else.
    EXPECT_EQ(6u, muted.size());

    // Status 2 lists players whose ForbiddenLogin is ahead, which on server 1 is Alicia alone.
    answer = ask(GMA_AbnormalCheck, "{\"Status\":2,\"ServerID\":1}", *config);
    reply = parse(answer.reply);
    ASSERT_EQ(1u, reply["Abnormal"].size()) << answer.reply;
    EXPECT_EQ("Alicia", reply["Abnormal"][0]["Name"].asString());
    EXPECT_EQ(2, reply["Abnormal"][0]["Status"].asInt());

    // Any other status lists every player of the server, with the ban time.
    answer = ask(GMA_AbnormalCheck, "{\"Status\":3,\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    reply = parse(answer.reply);
    ASSERT_EQ(3u, reply["Abnormal"].size()) << answer.reply;
    for (const Json::Value& entry : reply["Abnormal"]) {
        EXPECT_EQ(3, entry["Status"].asInt());
        // The Time here is the ban time: Alicia's lies an hour ahead, and Alice's five seconds
        // back or MalAli's 0 are both in the past.
        EXPECT_EQ(entry["Name"] == "Alicia" ? true : entry["Time"].asInt64() < time(nullptr), true);
    }

    // Server 0: every database, under server ID 0.
    answer = ask(GMA_AbnormalCheck, "{\"Status\":1,\"ServerID\":0}", *config);
    reply = parse(answer.reply);
    EXPECT_EQ(0, reply["ServerID"].asInt());
    // Alice from A and Alina from B are the only muted players over both databases.
    EXPECT_EQ(2u, reply["Abnormal"].size()) << answer.reply;

    answer = ask(GMA_AbnormalCheck, "{\"Status\":1,\"ServerID\":2}", *config);
    // Nobody on server 2 is muted, which AbnormalCheck answers as null with NotFoundData.
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("null\n", answer.reply);
}

TEST_F(GameQueryTest, MailMonitorListsMailsByReceiverPrefix)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // The receiver prefix Ali picks Alice's mail but not MalAli's, and the reply wraps the mails
    // with the server ID.
    Answer answer = ask(GMA_MailMonitor, "{\"Name\":\"Ali\",\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Mails\":[{\"Items\":\"10001:1\",\"MailBody\":\"Welcome to the realm.\",\"MailHead\":\"Welcome\","
              "\"Name\":\"Alice\",\"ReadFlag\":1,\"Resources\":\"1:100\",\"SenderName\":\"GM\",\"Time\":1700400000,"
              "\"ValidTime\":604800}],\"ServerID\":1}\n",
              answer.reply);
    answer = ask(GMA_MailMonitor, "{\"Name\":\"Zed\",\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
}

TEST_F(GameQueryTest, MailLogGivesTheHundredNewestDeletedMails)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    // Without a time range the hundred newest deleted mails come back, newest first.
    Answer answer = ask(GMA_MailLog, "{\"Name\":\"Alice\",\"ServerID\":1}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value mails = parse(answer.reply);
    ASSERT_EQ(100u, mails.size());
    EXPECT_EQ(1149, mails[0]["SendTime"].asInt());
    EXPECT_EQ(1050, mails[99]["SendTime"].asInt());
    // Resources appears as Res, Time as SendTime and SenderName as Sender.
    EXPECT_EQ("{\"Items\":\"It\",\"MailBody\":\"Body\",\"MailHead\":\"Head\",\"Res\":\"Res\",\"SendTime\":1149,"
              "\"Sender\":\"GM\"}\n",
              Engine::writeJson(mails[0]));

    // Both ends of the range count: times 1010 to 1020 are 11 mails, newest first.
    answer = ask(GMA_MailLog, "{\"Name\":\"Alice\",\"ServerID\":1,\"StartTime\":1010,\"StopTime\":1020}", *config);
    mails = parse(answer.reply);
    ASSERT_EQ(11u, mails.size());
    EXPECT_EQ(1020, mails[0]["SendTime"].asInt());

    // The name q"1 must match the stored receiver exactly.
    answer = ask(GMA_MailLog, "{\"Name\":\"q\\\"1\",\"ServerID\":2}", *config);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ(
        "[{\"Items\":\"\",\"MailBody\":\"\",\"MailHead\":\"Quoted\",\"Res\":\"\",\"SendTime\":77,\"Sender\":\"GM\"}]\n",
        answer.reply);

    // No deleted mail: an empty list, and still success.
    answer = ask(GMA_MailLog, "{\"Name\":\"Bob\",\"ServerID\":1}", *config);
    // Unlike MailMonitor, an empty result here is still GMR_Ok.
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
}

TEST_F(GameQueryTest, SingleLinkHandlersNeedExactlyOneDatabase)
{
    std::unique_ptr<DunmereConfig> two = twoDatabases();
    std::string log;
    // Server 0 with two game databases leaves this handler no single link to use, so it refuses
    // with a database error.
    Answer answer = askLogged(GMA_MailLog, "{\"Name\":\"Alice\",\"ServerID\":0}", *two, log);
    EXPECT_EQ(GMR_DBError, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_MailLog] Can't found DB info.\n")) << log;

    // One game database: server 0 runs with the condition ServerID = 0.
    sGameA->run("INSERT INTO Player (UUID, ServerID, Account, Name) VALUES ('z0', 0, 'acc_zero', 'Zero')");
    std::unique_ptr<DunmereConfig> one =
        GMQueryAsk::loadConfig(GMQueryTestKit::dmrJson({Link{kGameA, {1}}}, {Link{kGameA, {1}}}, Link{"gmlog", {}}));
    // With a single game link, server 0 is no longer a wildcard and matches the row whose ServerID
    // is 0.
    answer = ask(GMA_PlayerIdentify, "{\"Type\":1,\"Name\":\"Zero\",\"ServerID\":0}", *one);
    sGameA->run("DELETE FROM Player WHERE UUID = 'z0'");
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"QueryResult\":\"acc_zero\"}\n", answer.reply);

    // A database that cannot be reached.
    std::unique_ptr<DunmereConfig> dead = GMQueryAsk::loadConfig(
        GMQueryTestKit::dmrJson({Link{kGameA, {1}, kDeadPort}}, {Link{kGameA, {1}}}, Link{"gmlog", {}}));
    // The only game link points at the dead port.
    answer = askLogged(GMA_PlayerStateCheck, "{\"Name\":\"Alice\",\"ServerID\":1}", *dead, log);
    EXPECT_EQ(GMR_DBError, answer.code);
    // Two lines are expected: a short one and one naming the database, host and port with the
    // reason the connection failed.
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_PlayerStateCheck] Connecting to log database failed.\n"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("[ERROR][Handler_PlayerStateCheck] Connecting to database " + std::string(kGameA) + " on " +
                       TestDatabase::settings().host + ":" + std::to_string(kDeadPort) + " failed: Can't connect"))
        << log;
}

TEST_F(GameQueryTest, PlayerIdentifyAnswersOnlyAUniqueMatch)
{
    std::unique_ptr<DunmereConfig> config = twoDatabases();
    struct Case {
        const char* data;
        const char* reply;
    };
    // Only a name or account matching exactly one player yields a result: Twin matches two and
    // Nobody none, and Carol is not on server 1. Every one of these is still GMR_Ok with an empty
    // QueryResult.
    const Case cases[] = {
        {"{\"Type\":1,\"Name\":\"Carol\",\"ServerID\":2}", "{\"QueryResult\":\"acc_carol\"}\n"},
        {"{\"Type\":2,\"Account\":\"acc_carol\",\"ServerID\":2}", "{\"QueryResult\":\"Carol\"}\n"},
        {"{\"Type\":1,\"Name\":\"Twin\",\"ServerID\":2}", "{\"QueryResult\":\"\"}\n"},
        {"{\"Type\":1,\"Name\":\"Nobody\",\"ServerID\":2}", "{\"QueryResult\":\"\"}\n"},
        {"{\"Type\":1,\"Name\":\"Carol\",\"ServerID\":1}", "{\"QueryResult\":\"\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Answer answer = ask(GMA_PlayerIdentify, c.data, *config);
        EXPECT_EQ(GMR_Ok, answer.code);
        EXPECT_EQ(c.reply, answer.reply);
    }
}

// A statement the database refuses is a database error, not "unknown".
TEST_F(GameQueryTest, AFailedStatementAnswersDatabaseError)
{
    // A scratch database of its own, local to this test and released when the test ends.
    ScratchDatabase broken("gmq_game_broken", "game", {"Player"});
    std::unique_ptr<DunmereConfig> config = GMQueryAsk::loadConfig(
        GMQueryTestKit::dmrJson({Link{"gmq_game_broken", {1}}}, {Link{kGameA, {1}}}, Link{"gmlog", {}}));
    struct Case {
        GMAction action;
        const char* data;
    };
    const Case cases[] = {
        {GMA_PlayerStateCheck, "{\"Name\":\"Alice\",\"ServerID\":1}"},
        {GMA_PlayerIdentify, "{\"Type\":1,\"Name\":\"Alice\",\"ServerID\":1}"},
        {GMA_MailLog, "{\"Name\":\"Alice\",\"ServerID\":1}"},
        {GMA_MailMonitor, "{\"Name\":\"Alice\",\"ServerID\":1}"},
        {GMA_ItemCheck, "{\"Name\":\"Alice\",\"ServerID\":1}"},
    };
    // The table is dropped after the config is loaded, so each handler connects and finds its
    // database, and only the statement itself fails.
    broken.run("DROP TABLE Player");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Every handler must report the failed statement as GMR_DBError.
        EXPECT_EQ(GMR_DBError, ask(c.action, c.data, *config).code);
    }
}
