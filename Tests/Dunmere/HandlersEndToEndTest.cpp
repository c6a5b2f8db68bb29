// The GM handlers inside the built Dunmere program: signed requests over
// HTTP, game servers over TCP, the game, log and GM log databases on the
// private MariaDB. Each forwarded action reaches the game server as its
// exact command and comes back in the envelope and in GMRecord; the checks
// of past actions list the records those requests made.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "GMDefine.h"
#include "GMQueryTestKit.h"
#include "GMTestRequest.h"
#include "GMWireBytes.h"
#include "GameServerPeer.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"
#include "WireBytes.h"

namespace {

using GMQueryTestKit::Link;
using GMQueryTestKit::ScratchDatabase;
using GMTestRequest::envelope;
using GMTestRequest::replyBody;
using GMWireBytes::answerFrame;
using GMWireBytes::Command;
using GMWireBytes::loginFrame;
using GMWireBytes::receiveCommand;
using WireBytes::putInt32;

const char kGMLog[] = "gmq_e2e_gmlog";
const char kGame[] = "gmq_e2e_game";
const char kLog[] = "gmq_e2e_log";
const char kKey[] = "handlers-key";
const int kServer = 5;

// One GM request posted on its own thread, answered whenever the server
// answers it.
class HandlersEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The GM log database is built from its script, while the game and log databases start
        // empty apart from the tables listed; the log database gets its table for the day on the
        // next line.
        ASSERT_TRUE(PaymentTestDatabase::createFromScript(kGMLog, "gmlog"));
        mGame.reset(new ScratchDatabase(kGame, "game", {"Player", "Role", "Item", "Mails", "Mails_DEL"}));
        mLog.reset(new ScratchDatabase(kLog, "log", {}));
        // The name holds a double quote, so the requests below must send it escaped as p\"1 in
        // JSON and still match this row; ForbiddenChat 11 and ForbiddenLogin 22 are the values
        // that action 70 must return.
        mGame->run("INSERT INTO Player (UUID, ServerID, Account, Name, ForbiddenChat, ForbiddenLogin) VALUES "
                   "('u1', 5, 'acc_p', 'p\"1', 11, 22)");
        GMQueryTestKit::createDayTable(*mLog, time(nullptr));
        // One log entry from a second ago in today's table; its Param1 of 600 is the Sum that
        // action 74 is expected to answer.
        mLog->run("INSERT INTO `Logs_" + GMQueryTestKit::daySuffix(time(nullptr)) +
                  "` (ServerAccountID, Name, LogTime, LogType, Param0, Param1) VALUES (5, 'p\"1', " +
                  std::to_string(time(nullptr) - 1) + ", 12, 12, 600)");
        mHttpPort = pickFreePort();
        // The TCP port must differ from the HTTP port, because the program listens on both at
        // once.
        mTcpPort = pickFreePortOtherThan(mHttpPort);
        // The game and log databases are both linked to server 5 and the GM log has no servers, so
        // a request for any other ServerID has no database to ask.
        std::string config = GMQueryTestKit::dmrJson({Link{kGame, {kServer}}}, {Link{kLog, {kServer}}},
                                                     Link{kGMLog, {}}, mHttpPort, mTcpPort, kKey);
        // An empty list admits nobody: this test's GM tool is on the local host.
        const std::string noHosts = "\"ValidHost\": []";
        // Checked first because replace with npos as its position would throw, hiding the real
        // cause: that dmrJson no longer writes this exact text.
        ASSERT_NE(std::string::npos, config.find(noHosts));
        config.replace(config.find(noHosts), noHosts.size(), "\"ValidHost\": [\"127.0.0.1\"]");
        mProgram.reset(new ProgramUnderTest(DUNMERE_BINARY, {{"dmr.json", config}}));
        ASSERT_TRUE(mProgram->start());
        // The program counts as ready only once it prints this line; if that takes more than 15 s,
        // the test fails and shows everything the program printed.
        ASSERT_TRUE(mProgram->waitForOutput("Startup NET service OK.", 15000)) << mProgram->output();
    }

    void TearDown() override
    {
        // The program is released before the databases, so they outlive it.
        mProgram.reset();
        mGame.reset();
        mLog.reset();
        PaymentTestDatabase::drop(kGMLog);
    }

    std::string ask(const std::string& data)
    {
        // Posts synchronously and returns only the body, so use it only for requests the program
        // answers without a game server's reply.
        return replyBody(GMTestRequest::post(mHttpPort, GMTestRequest::signedBody(data, kKey)));
    }

    // Logs a game server in and answers its first heartbeat probe.
    void login(GameServerPeer& peer, int32_t serverID)
    {
        // The frame bytes below must match the program exactly: a one-byte 0x01 reply carrying the
        // int32 1, then a one-byte 0x03 probe that is echoed back.
        ASSERT_TRUE(peer.connect(mTcpPort));
        ASSERT_TRUE(peer.sendFrame(loginFrame(serverID, "server-" + std::to_string(serverID))));
        std::string accepted("\x01", 1);
        putInt32(accepted, 1);
        // value_or turns a missing frame into "none", so a timeout fails the comparison instead of
        // throwing.
        EXPECT_EQ(accepted, peer.receiveFrame(5000).value_or("none"));
        EXPECT_EQ(std::string("\x03", 1), peer.receiveFrame(5000).value_or("none"));
        ASSERT_TRUE(peer.sendFrame(std::string("\x03", 1)));
    }

    // The result recorded for a request, once the worker has written it.
    std::string recordedResult(const std::string& serialID, const std::string& expected)
    {
        // The record is written some time after the reply, so this polls up to 100 times at 50 ms
        // intervals, about 5 s, and stops early on the expected value.
        TestDatabase::RawSession session(kGMLog);
        std::string result;
        for (int i = 0; i < 100; ++i) {
            auto rows = session.query("SELECT Result FROM GMRecord WHERE SerialID = '" + serialID + "'");
            // Unless exactly one row exists, the result becomes a text such as "rows: 0", so a
            // failed check shows the row count.
            result = rows.size() == 1 ? rows[0][0] : "rows: " + std::to_string(rows.size());
            if (result == expected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return result;
    }

    // Sends a forwarded action, checks the command the game server gets,
    // answers it and checks what the caller gets and what is recorded.
    void forward(GameServerPeer& peer, const std::string& data, GMAction action, const std::string& command,
                 int8_t result, const std::string& answer)
    {
        SCOPED_TRACE(data);
        // The post runs on its own thread with a 20 s limit, because the program replies only
        // after the game server below has answered.
        GMTestRequest::PendingPost request(mHttpPort, GMTestRequest::signedBody(data, kKey), 20000);
        std::optional<Command> received = receiveCommand(peer);
        ASSERT_TRUE(received.has_value()) << mProgram->output();
        // Each command carries a 32-character serial ID, and the answer must send it back so the
        // program can match the reply and the record.
        EXPECT_EQ(32u, received->serialID.size());
        EXPECT_EQ(action, received->action);
        // The expected command is the program's own JSON: keys in alphabetical order and a
        // trailing newline, not the request's members as sent.
        EXPECT_EQ(command, received->json);
        ASSERT_TRUE(peer.sendFrame(answerFrame(received->serialID, result, answer)));
        // A result of 0 is reported as "success"; any other game-server result is reported as
        // "Unknown error." with that number kept.
        const char* message = result == 0 ? "success" : "Unknown error.";
        EXPECT_EQ(envelope(answer, result, message), replyBody(request.reply()));
        EXPECT_EQ(std::to_string(result), recordedResult(received->serialID, std::to_string(result)));
    }

    uint16_t mHttpPort = 0;
    uint16_t mTcpPort = 0;
    std::unique_ptr<ScratchDatabase> mGame;
    std::unique_ptr<ScratchDatabase> mLog;
    std::unique_ptr<ProgramUnderTest> mProgram;
};

}  // namespace

TEST_F(HandlersEndToEnd, QueriesAreAnsweredFromTheirDatabases)
{
    // Action 70 reads the two Forbidden columns of the player row inserted in SetUp.
    EXPECT_EQ(envelope("[{\"ForbiddenChat\":11,\"ForbiddenLogin\":22}]\n", 0, "success"),
              ask("{\"Action\":70,\"OperatorID\":1,\"Name\":\"p\\\"1\",\"ServerID\":5}"));
    EXPECT_EQ(envelope("{\"Sum\":600}\n", 0, "success"),
              ask("{\"Action\":74,\"OperatorID\":1,\"Name\":\"p\\\"1\",\"ServerID\":5}"));
    // Action 1 without a Name finds nothing and answers 2008 with an empty list.
    EXPECT_EQ(envelope("[]\n", 2008, "Not find data."), ask("{\"Action\":1,\"OperatorID\":1,\"ServerID\":5}"));
    // Server 6 has no linked game database, so the same action answers 2004 rather than 2008.
    EXPECT_EQ(envelope("[]\n", 2004, "Database error."),
              ask("{\"Action\":1,\"OperatorID\":1,\"Name\":\"p\",\"ServerID\":6}"));
}

TEST_F(HandlersEndToEnd, EachForwardedActionReachesItsGameServer)
{
    GameServerPeer peer;
    login(peer, kServer);
    struct Case {
        GMAction action;
        std::string members;
        std::string command;
    };
    // The expected commands show what the program changes: Mail gains an empty Resources list,
    // PlayerCheckOnLine gains the ServerID, and LedCheck sends Flag 0 although the request has 9.
    const Case cases[] = {
        {GMA_Mute, "\"Flag\":1,\"Name\":\"p1\",\"Long\":3600", "{\"Flag\":1,\"Long\":3600,\"Name\":\"p1\"}\n"},
        {GMA_Kick, "\"Flag\":1,\"Name\":\"p1\"", "{\"Flag\":1,\"Name\":\"p1\"}\n"},
        {GMA_Ban, "\"Flag\":2,\"Name\":\"p1\",\"Long\":60", "{\"Flag\":2,\"Long\":60,\"Name\":\"p1\"}\n"},
        {GMA_Notice,
         "\"UID\":\"n1\",\"Flag\":4,\"Index\":1,\"Valid\":1,\"Time\":2,\"LoopTime\":3,\"StartTime\":4,\"StopTime\":5,"
         "\"Notice\":\"maintenance\",\"Memo\":\"m\"",
         "{\"Flag\":4,\"Index\":1,\"LoopTime\":3,\"Memo\":\"m\",\"Notice\":\"maintenance\",\"StartTime\":4,"
         "\"StopTime\":5,\"Time\":2,\"UID\":\"n1\",\"Valid\":1}\n"},
        {GMA_Mail,
         "\"Flag\":1,\"Name\":[\"p1\"],\"Time\":9,\"ValidTime\":10,\"Mail\":\"Gift^For you\",\"Items\":[{\"ItemID\":1,"
         "\"ItemType\":2,\"Num\":3}]",
         "{\"Flag\":1,\"Items\":[{\"ItemID\":1,\"ItemType\":2,\"Num\":3}],\"Mail\":\"Gift^For you\",\"Name\":[\"p1\"],"
         "\"Resources\":[],\"Time\":9,\"ValidTime\":10}\n"},
        {GMA_BoardCheck, "\"Index\":1,\"Num\":20", "{\"Index\":1,\"Num\":20}\n"},
        {GMA_PlayerCheckOnLine, "\"Name\":\"p1\"", "{\"Name\":\"p1\",\"ServerID\":5}\n"},
        {GMA_LedCheck, "\"Flag\":9", "{\"Flag\":0}\n"},
        {GMA_SetVipLevel, "\"Name\":\"p1\",\"VipLevel\":6", "{\"Name\":\"p1\",\"VipLevel\":6}\n"},
    };
    // Results go 0, 3, 0, 3 and so on, so cases alternate between success and a failure answer.
    int8_t result = 0;
    for (const Case& c : cases) {
        const std::string data =
            "{\"Action\":" + std::to_string(c.action) + ",\"OperatorID\":2,\"ServerID\":5," + c.members + "}";
        // Each answer carries its action number, so a reply matched to the wrong request would not
        // equal the envelope.
        forward(peer, data, c.action, c.command, result, "{\"answer\":" + std::to_string(c.action) + "}");
        // Every other answer is a game server's failure, which comes back as such.
        result = result == 0 ? 3 : 0;
    }
}

TEST_F(HandlersEndToEnd, RefusedActionsSendNothing)
{
    GameServerPeer peer;
    login(peer, kServer);
    std::string items;
    // Builds 31 comma-separated items; this mail is refused with -1, as is the next mail, whose
    // text has no caret.
    for (int i = 0; i < 31; ++i) {
        items += std::string(i ? "," : "") + "{\"ItemID\":1,\"ItemType\":1,\"Num\":1}";
    }
    EXPECT_EQ(envelope("{}", -1, "Unknown error."),
              ask("{\"Action\":8,\"OperatorID\":2,\"ServerID\":5,\"Mail\":\"a^b\",\"Items\":[" + items + "]}"));
    EXPECT_EQ(envelope("{}", -1, "Unknown error."),
              ask("{\"Action\":8,\"OperatorID\":2,\"ServerID\":5,\"Mail\":\"no caret\"}"));
    EXPECT_EQ(envelope("{}", 2005, "Request error."),
              ask("{\"Action\":72,\"OperatorID\":2,\"ServerID\":5,\"Name\":\"p1\",\"VipLevel\":-1}"));
    EXPECT_EQ(envelope("{}", 2005, "Request error."),
              ask("{\"Action\":72,\"OperatorID\":2,\"ServerID\":5,\"VipLevel\":1}"));
    // A 40000-character notice is refused as a request error, like the negative VIP level and the
    // missing Name above.
    EXPECT_EQ(envelope("{}", 2005, "Request error."),
              ask("{\"Action\":5,\"OperatorID\":2,\"ServerID\":5,\"Notice\":\"" + std::string(40000, 'n') + "\"}"));
    // Silence for 300 ms shows that none of the five refused requests was forwarded to the
    // logged-in game server.
    EXPECT_FALSE(peer.receiveFrame(300).has_value());
    EXPECT_TRUE(mProgram->waitForOutput("[ERROR][Handler_SetVipLevel] Invalid vip level.", 2000));
    // A game server that is not logged in.
    EXPECT_EQ(envelope("{}", 2001, "No server found."),
              ask("{\"Action\":10,\"OperatorID\":2,\"ServerID\":9,\"Name\":\"p1\"}"));
}

TEST_F(HandlersEndToEnd, ServerInfoListsLoggedInServersInOrder)
{
    // With no game server logged in, the list is empty and answered as 2008.
    EXPECT_EQ(envelope("[]\n", 2008, "Not find data."), ask("{\"Action\":20,\"OperatorID\":1}"));
    GameServerPeer three;
    GameServerPeer one;
    login(three, 3);
    // Server 3 logs in before server 1, yet the reply lists 1 first, with the names that
    // loginFrame gave them.
    login(one, 1);
    EXPECT_EQ(envelope("[{\"ServerID\":1,\"ServerName\":\"server-1\"},{\"ServerID\":3,\"ServerName\":\"server-3\"}]\n",
                       0, "success"),
              ask("{\"Action\":20,\"OperatorID\":1}"));
}

// The checks list the actions that went through the program, with the
// results their game server gave.
TEST_F(HandlersEndToEnd, RecordChecksListTheActionsSent)
{
    GameServerPeer peer;
    login(peer, kServer);
    // Five actions with distinct operators, one of them answered with result 4, so each check
    // below can tell its own record apart.
    forward(peer,
            "{\"Action\":10,\"OperatorID\":7,\"ServerID\":5,\"Flag\":1,\"Name\":\"p1\",\"Long\":60,\"Memo\":\"m\"}",
            GMA_Mute, "{\"Flag\":1,\"Long\":60,\"Name\":\"p1\"}\n", 0, "{}");
    forward(peer, "{\"Action\":14,\"OperatorID\":8,\"ServerID\":5,\"Flag\":2,\"Name\":\"p2\",\"Long\":9}", GMA_Ban,
            "{\"Flag\":2,\"Long\":9,\"Name\":\"p2\"}\n", 4, "{}");
    forward(peer, "{\"Action\":12,\"OperatorID\":9,\"ServerID\":5,\"Flag\":3,\"Name\":\"p3\"}", GMA_Kick,
            "{\"Flag\":3,\"Name\":\"p3\"}\n", 0, "{}");
    forward(peer, "{\"Action\":5,\"OperatorID\":10,\"ServerID\":5,\"UID\":\"u\",\"Flag\":6,\"Notice\":\"hi\"}",
            GMA_Notice,
            "{\"Flag\":6,\"Index\":0,\"LoopTime\":0,\"Memo\":\"\",\"Notice\":\"hi\",\"StartTime\":0,\"StopTime\":0,"
            "\"Time\":0,\"UID\":\"u\",\"Valid\":0}\n",
            0, "{}");
    forward(peer, "{\"Action\":8,\"OperatorID\":11,\"ServerID\":5,\"Name\":[\"a\"],\"Mail\":\"t^b\",\"Time\":3}",
            GMA_Mail,
            "{\"Flag\":0,\"Items\":[],\"Mail\":\"t^b\",\"Name\":[\"a\"],\"Resources\":[],\"Time\":3,\"ValidTime\":0}\n",
            0, "{}");

    TestDatabase::RawSession session(kGMLog);
    // Reads the Time column recorded for an action; "?" appears if there is not exactly one row,
    // and then the expected envelope cannot match.
    auto timeOf = [&session](int action) {
        auto rows = session.query("SELECT Time FROM GMRecord WHERE Action = " + std::to_string(action));
        return rows.size() == 1 ? rows[0][0] : std::string("?");
    };
    const std::string muted = timeOf(GMA_Mute);
    // The Memo "m" was not in the command sent to the game server but appears here, and OpTime and
    // Time both equal the recorded time.
    EXPECT_EQ(envelope("[{\"Mute\":{\"Flag\":1,\"Long\":60,\"Memo\":\"m\",\"Name\":\"p1\",\"OpTime\":" + muted +
                           ",\"OperatorID\":7,\"Result\":0,\"Time\":" + muted + "},\"ServerID\":5}]\n",
                       0, "success"),
              ask("{\"Action\":11,\"OperatorID\":1,\"ServerID\":5}"));
    const std::string banned = timeOf(GMA_Ban);
    EXPECT_EQ(envelope("[{\"Ban\":{\"Flag\":2,\"Long\":9,\"Memo\":\"\",\"Name\":\"p2\",\"OpTime\":" + banned +
                           ",\"OperatorID\":8,\"Result\":4,\"Time\":" + banned + "},\"ServerID\":5}]\n",
                       0, "success"),
              ask("{\"Action\":15,\"OperatorID\":1,\"ServerID\":0}"));
    const std::string kicked = timeOf(GMA_Kick);
    EXPECT_EQ(envelope("[{\"Kick\":{\"Flag\":3,\"Memo\":\"\",\"Name\":\"p3\",\"OpTime\":" + kicked +
                           ",\"OperatorID\":9,\"Result\":0,\"Time\":" + kicked + "},\"ServerID\":5}]\n",
                       0, "success"),
              ask("{\"Action\":13,\"OperatorID\":1}"));
    const std::string noticed = timeOf(GMA_Notice);
    // The notice record has no Result field, and its Time is the request's own Time of 0, not the
    // recorded time.
    EXPECT_EQ(
        envelope("[{\"Notices\":{\"Flag\":6,\"Index\":0,\"LoopTime\":0,\"Memo\":\"\",\"Notice\":\"hi\",\"OpTime\":" +
                     noticed +
                     ",\"OperatorID\":10,\"StartTime\":0,\"StopTime\":0,\"Time\":0,\"UID\":\"u\",\"Valid\":0},"
                     "\"ServerID\":5}]\n",
                 0, "success"),
        ask("{\"Action\":7,\"OperatorID\":1,\"Flag\":2}"));
    // Asking with Flag 1 finds nothing, while Flag 2 above found the notice sent with Flag 6.
    EXPECT_EQ(envelope("[]\n", 2008, "Not find data."), ask("{\"Action\":7,\"OperatorID\":1,\"Flag\":1}"));
    const std::string mailed = timeOf(GMA_Mail);
    // Items and Resources were empty lists in the command but come back null here; StartTime and
    // StopTime both equal the recorded time, so the window covers that one second.
    EXPECT_EQ(
        envelope("[{\"Mails\":{\"Flag\":0,\"Items\":null,\"Mail\":\"t^b\",\"Memo\":\"\",\"Name\":[\"a\"],\"OpTime\":" +
                     mailed +
                     ",\"OperatorID\":11,\"Resources\":null,\"Result\":0,\"Time\":3,\"ValidTime\":0},"
                     "\"ServerID\":5}]\n",
                 0, "success"),
        ask("{\"Action\":9,\"OperatorID\":1,\"ServerID\":5,\"StartTime\":" + mailed + ",\"StopTime\":" + mailed + "}"));
}
