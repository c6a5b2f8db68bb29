// The built Dunmere program against the private MariaDB, driven as the world
// drives it: game servers over TCP (decoding our LZW with their own decoder)
// and the operators' GM tool over HTTP with signed requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GMTestRequest.h"
#include "DunmereProgramFixture.h"
#include "GMWireBytes.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"
#include "WireBytes.h"

namespace {

using GMTestRequest::envelope;
using GMTestRequest::replyBody;
using GMWireBytes::answerFrame;
using GMWireBytes::Command;
using GMWireBytes::loginFrame;
using WireBytes::putInt32;

// Database the fixture runs against and the one ConfigurationMistakesAreNamed creates from the
// gmlog script and drops at its end; recordedResult and the record checks read its GMRecord table.
const char* const kDatabase = "gmcore_e2e";
// Signing key given to the fixture and passed to signedBody; requests signed with any other key
// are answered 2007 "Sign error."
const char* const kKey = "e2e-key";

// Expected login answer frame: the tag byte 0x01 followed by the result as an int32 written by
// putInt32. The tests use 1 for an accepted login and 2 for a refused one.
std::string loginAnswer(int32_t result)
{
    std::string frame("\x01", 1);
    putInt32(frame, result);
    return frame;
}

// One-byte frame 0x03: the server sends it as a probe after a login, and the peer sends the same
// byte back to answer it.
const std::string kHeartBeat("\x03", 1);

// The first line of `output` that starts with `start`, without its line
// feed; "" when none does.
std::string lineStartingWith(const std::string& output, const std::string& start)
{
    // `at` is the start of the current line; it moves past each line feed, so the loop ends at the
    // end of `output` or at the first matching line.
    for (size_t at = 0; at < output.size();) {
        const size_t end = output.find('\n', at);
        // With no line feed left, substr takes the rest of the output, so a last line without a
        // line feed is still checked.
        const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Prefix test: a line shorter than `start` compares unequal. An empty `start` matches the
        // first line.
        if (line.compare(0, start.size(), start) == 0) {
            return line;
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return "";
}

// Kick request (Action 12) by operator 3 aimed at `serverID`. The name is pasted in unescaped, so
// it must hold no quote or backslash. The command the peer receives keeps only Flag and Name, so
// ServerID only chooses the connection the command goes to.
std::string kickData(int serverID, const std::string& name)
{
    return "{\"Action\": 12, \"OperatorID\": 3, \"ServerID\": " + std::to_string(serverID) +
           ", \"Flag\": 1, \"Name\": \"" + name + "\"}";
}

// One GM request posted on its own thread, answered whenever the server
// answers it.
class DunmereTest : public DunmereProgramFixture {
protected:
    DunmereTest() : DunmereProgramFixture(kDatabase, kKey) {}

    // Logs a peer in, checks the answer and answers the first probe.
    void loginAndAnswerProbe(GameServerPeer& peer, int32_t serverID)
    {
        // In gtest an ASSERT in a void helper returns from the helper only; the calling test goes
        // on and fails later on its own checks.
        ASSERT_TRUE(peer.connect(static_cast<uint16_t>(mSettings.tcpPort)));
        ASSERT_TRUE(peer.sendFrame(loginFrame(serverID, "server-" + std::to_string(serverID))));
        // value_or("none") turns a 5000 ms time-out into a visible mismatch instead of an empty
        // frame.
        EXPECT_EQ(loginAnswer(1), peer.receiveFrame(5000).value_or("none"));
        // The first heartbeat probe follows the login answer; echoing it at once keeps the
        // connection from being cut at the heartbeat deadline, as
        // SilentServerIsCutAfterTheHeartbeatDeadline shows.
        EXPECT_EQ(kHeartBeat, peer.receiveFrame(5000).value_or("none"));
        ASSERT_TRUE(peer.sendFrame(kHeartBeat));
    }

    // Waits up to 10000 ms for one command frame. On a time-out it records a non-fatal failure and
    // returns a default Command, so the caller goes on with empty fields and its own checks fail
    // with context.
    Command receiveCommand(GameServerPeer& peer)
    {
        std::optional<Command> command = GMWireBytes::receiveCommand(peer, 10000);
        if (!command) {
            ADD_FAILURE() << "no command";
            return Command();
        }
        return *command;
    }

    // The result the GM log holds for a request, once it holds `expected`
    // (the caller is answered while the record is still being written), or
    // what it holds after a while.
    std::string recordedResult(const std::string& serialID, const std::string& expected)
    {
        // Polls up to 250 times, 20 ms apart, so about 5 s at most; the first try does not sleep.
        // The loop stops as soon as the record holds `expected`.
        std::string result;
        for (int i = 0; i < 250 && result != expected; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A new session each try, so every query sees what the server has committed by then.
            TestDatabase::RawSession session(kDatabase);
            // `serialID` is spliced into the SQL; callers pass the 32-hex-digit serial from a
            // received command.
            auto rows = session.query("SELECT Result FROM GMRecord WHERE SerialID = '" + serialID + "'");
            // Anything but exactly one row is reported as a count, e.g. "rows: 0" while the record
            // is not yet written, which can never equal a numeric `expected`.
            result = rows.size() == 1 ? rows[0][0] : "rows: " + std::to_string(rows.size());
        }
        return result;
    }
};

// Each case starts the built binary with the given files only, then expects exit code 255 and the
// complete output, so any extra or missing line fails the case.
TEST(DunmereStartup, FailuresEndTheProgramWithTheirLines)
{
    // WorkerNum 0 must stop GMSystem start-up before any network service is started.
    GMTestRequest::Settings noWorker;
    noWorker.workers = 0;
    noWorker.key = kKey;
    noWorker.hosts = "[\"127.0.0.1\"]";
    noWorker.httpPort = pickFreePort();
    noWorker.tcpPort = pickFreePort();
    // SIGRTMIN is not a compile-time constant, so the reload signal's number is computed at run
    // time; its line comes first in every case.
    const std::string signal = "[ LOG ][Dunmere] Reconfig signum is " + std::to_string(SIGRTMIN + 4) + "\n";
    // badHost starts from noWorker with one worker, so start-up gets past GMSystem to the NET
    // service, whose ValidHost check then fails on a name that is not an IPv4 address.
    GMTestRequest::Settings badHost = noWorker;
    badHost.workers = 1;
    badHost.gmlogDatabase = "information_schema";
    badHost.serverExtra = ", \"ValidHost\": [\"gameserver.example\"]";
    // Both "Start" lines come before the ValidHost error: the HTTP service is started and the NET
    // start is begun before the address list is checked.
    const std::string netStart = "[ LOG ][Dunmere] Start HTTP service ...\n[ LOG ][Dunmere] Start NET service...\n";
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::string expected;
    } cases[] = {
        {"no dmr.json",
         {},
         signal + "[ LOG ][Dunmere] Loading config...\n[ LOG ][DunmereConfig] Loading config...\n"
                  "[ERROR][DunmereConfig] Load dmr.json failed.\n[ERROR][Dunmere] Load config failed...\n"},
        {"no worker",
         {{"dmr.json", GMTestRequest::configText(noWorker)}},
         signal + "[ LOG ][Dunmere] Loading config...\n[ LOG ][DunmereConfig] Loading config...\n"
                  "[ERROR][GMSystem] GM.WorkerNum is 0: at least 1 worker is needed.\n"
                  "[ERROR][GMSystem] No worker.\n[ERROR][Dunmere] GMSystem startup failed.\n"},
        {"game-server address not IPv4",
         {{"dmr.json", GMTestRequest::configText(badHost)}},
         signal + "[ LOG ][Dunmere] Loading config...\n[ LOG ][DunmereConfig] Loading config...\n" + netStart +
             "[ERROR][Dunmere] Config format error: Server.ValidHost holds a value that is not an IPv4 address.\n"
             "[ LOG ][Dunmere] Startup NET service failed.\n"},
    };
    // A fresh program per case, each with its own files.
    for (const Case& c : cases) {
        ProgramUnderTest program(DUNMERE_BINARY, c.files);
        ASSERT_TRUE(program.start());
        EXPECT_EQ(255, program.waitForExit(10000)) << c.what;
        EXPECT_EQ(c.expected, program.untimedOutput()) << c.what;
    }
}

TEST_F(DunmereTest, StartsInOrderAndAnswersSignedRequests)
{
    start();
    const std::string output = mProgram->untimedOutput();
    // Each line is searched from where the previous one was found, so the lines must appear in
    // this order. The first is matched only as a prefix because the signal number follows it.
    size_t at = 0;
    for (const char* line : {"[ LOG ][Dunmere] Reconfig signum is ", "[ LOG ][Dunmere] Loading config...\n",
                             "[ LOG ][DunmereConfig] Loading config...\n", "[ LOG ][Dunmere] Start HTTP service ...\n",
                             "[ LOG ][Dunmere] Start NET service...\n", "[ LOG ][Dunmere] Startup NET service OK.\n"}) {
        at = output.find(line, at);
        ASSERT_NE(std::string::npos, at) << line << "\n" << output;
    }
    // No handler for GMA_VIP: recorded, answered 2002.
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask("{\"Action\": 18, \"OperatorID\": 1}"));
    // Signed with the key "wrong": refused with 2007.
    EXPECT_EQ(envelope("{}", 2007, "Sign error."), ask("{\"Action\": 18, \"OperatorID\": 1}", "wrong"));
    // Exactly one record: the unhandled Action 18 is logged with Result -1, while the request with
    // the bad signature leaves no record.
    TestDatabase::RawSession session(kDatabase);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "18", "-1"}}),
              session.query("SELECT OperatorID, Action, Result FROM GMRecord"));
}

TEST_F(DunmereTest, LoginIsAcceptedOncePerServerID)
{
    start();
    GameServerPeer first, second;
    loginAndAnswerProbe(first, 7);
    // A second connection logging in as the server ID that is already held is answered 2
    // (refused).
    ASSERT_TRUE(second.connect(static_cast<uint16_t>(mSettings.tcpPort)));
    ASSERT_TRUE(second.sendFrame(loginFrame(7, "impostor")));
    EXPECT_EQ(loginAnswer(2), second.receiveFrame(5000).value_or("none"));
    // The holder logging in again is refused too, and stays logged in.
    ASSERT_TRUE(first.sendFrame(loginFrame(7, "again")));
    EXPECT_EQ(loginAnswer(2), first.receiveFrame(5000).value_or("none"));
    // A login of the wrong size is skipped; the connection stays.
    ASSERT_TRUE(second.sendFrame(loginFrame(8, "x").substr(0, 68)));
    EXPECT_TRUE(mProgram->waitForOutput("[ERROR][Dunmere] Login protocol size error.", 5000));
    // Still open after 200 ms of waiting.
    EXPECT_FALSE(second.isClosed(200));
    // Each login says which server it was and how it ended, and why a
    // refusal was one.
    const std::string output = mProgram->untimedOutput();
    const struct {
        const char* start;
        const char* rest;
    } logins[] = {
        {"[ LOG ][Dunmere] Server 7 (server-7) logged in on connection ", "."},
        {"[ERROR][Dunmere] Login of server 7 (impostor) on connection ",
         " refused: server 7 is logged in on connection "},
        {"[ERROR][Dunmere] Login of server 7 (again) on connection ",
         " refused: the connection is logged in as server 7."},
    };
    // Connection numbers differ between runs, so each line is found by its prefix and its tail is
    // searched after the prefix. A missing line gives "", where find from past the end returns
    // npos and fails.
    for (const auto& login : logins) {
        const std::string line = lineStartingWith(output, login.start);
        EXPECT_NE(std::string::npos, line.find(login.rest, std::string(login.start).size())) << login.start << "\n"
                                                                                             << output;
    }
    // The "Got a server to login." line is followed directly by the accepted login's own line.
    EXPECT_NE(std::string::npos, output.find("[ LOG ][Dunmere] Got a server to login.\n[ LOG ][Dunmere] Server 7 "))
        << output;

    // Server 7's ID is freed only once the server has handled the close, so the second connection
    // retries up to 100 times, 50 ms apart. A refusal (2) means "not yet"; any answer other than 1
    // or 2 fails at once.
    first.close();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(second.sendFrame(loginFrame(7, "next")));
        std::string answer = second.receiveFrame(5000).value_or("none");
        if (answer == loginAnswer(1)) {
            return;
        }
        ASSERT_EQ(loginAnswer(2), answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "server 7 was not free again after its connection closed";
}

TEST_F(DunmereTest, ForwardedActionCarriesItsCommandAndTheAnswerComesBack)
{
    start();
    GameServerPeer peer;
    loginAndAnswerProbe(peer, 5);
    // The post runs on its own thread, so the test can play the game server and answer the command
    // while the HTTP request waits.
    GMTestRequest::PendingPost request(httpPort(), GMTestRequest::signedBody(kickData(5, "p1"), kKey));
    Command command = receiveCommand(peer);
    // The serial that matches answers to requests is 32 lowercase hex digits.
    EXPECT_EQ(32u, command.serialID.size());
    EXPECT_EQ(std::string::npos, command.serialID.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(12, command.action);
    // Action, OperatorID and ServerID are taken out of the data; the rest is written back
    // compactly with a trailing line feed.
    EXPECT_EQ("{\"Flag\":1,\"Name\":\"p1\"}\n", command.json);
    // The answer's result and JSON go back to the GM tool; result 0 is reported as "success".
    ASSERT_TRUE(peer.sendFrame(answerFrame(command.serialID, 0, "{\"Kicked\":\"p1\"}")));
    EXPECT_EQ(envelope("{\"Kicked\":\"p1\"}", 0, "success"), replyBody(request.reply()));
    // Polled because the HTTP answer can arrive before the GM record is updated.
    EXPECT_EQ("0", recordedResult(command.serialID, "0"));
    // The answer's line names its request, its server and its result.
    const std::string output = mProgram->untimedOutput();
    const std::string back = "[ LOG ][Dunmere] Got a server back\n[ LOG ][Dunmere] Answer " + command.serialID +
                             " from server 5 (connection ";
    // The connection number in the line varies, so the text after it is cut out up to the next
    // line feed and checked for the result.
    const size_t at = output.find(back);
    ASSERT_NE(std::string::npos, at) << output;
    const std::string line = output.substr(at + back.size(), output.find('\n', at + back.size()) - at - back.size());
    EXPECT_NE(std::string::npos, line.find("): result 0.")) << line;
}

TEST_F(DunmereTest, AnswersOutOfOrderAreMatchedBySerial)
{
    start();
    GameServerPeer peer;
    loginAndAnswerProbe(peer, 5);
    // The second request is posted only after the first command has arrived, so `one` is known to
    // be "first" and `two` to be "second".
    GMTestRequest::PendingPost first(httpPort(), GMTestRequest::signedBody(kickData(5, "first"), kKey));
    Command one = receiveCommand(peer);
    GMTestRequest::PendingPost second(httpPort(), GMTestRequest::signedBody(kickData(5, "second"), kKey));
    Command two = receiveCommand(peer);
    EXPECT_EQ("{\"Flag\":1,\"Name\":\"second\"}\n", two.json);
    // A negative result byte is widened with its sign.
    ASSERT_TRUE(peer.sendFrame(answerFrame(two.serialID, -3, "{\"n\":2}")));
    // Answers come back in the opposite order from the commands; each is matched to its request by
    // serial, not by order.
    ASSERT_TRUE(peer.sendFrame(answerFrame(one.serialID, 9, "{\"n\":1}")));
    // A second answer for the same serial is dropped.
    ASSERT_TRUE(peer.sendFrame(answerFrame(one.serialID, 0, "{\"n\":3}")));
    // Results with no known message, here -3 and 9, are reported as "Unknown error." with the
    // result itself kept.
    EXPECT_EQ(envelope("{\"n\":2}", -3, "Unknown error."), replyBody(second.reply()));
    // The first request gets {"n":1}, not the later duplicate {"n":3}.
    EXPECT_EQ(envelope("{\"n\":1}", 9, "Unknown error."), replyBody(first.reply()));
    EXPECT_EQ("-3", recordedResult(two.serialID, "-3"));
    EXPECT_EQ("9", recordedResult(one.serialID, "9"));
}

TEST_F(DunmereTest, CommandsWithoutTheirServerAreAnsweredNoServer)
{
    start();
    // Server 9 is not connected.
    EXPECT_EQ(envelope("{}", 2001, "No server found."), ask(kickData(9, "p")));
    // Server 5 disconnects while its command is open.
    GameServerPeer peer;
    loginAndAnswerProbe(peer, 5);
    GMTestRequest::PendingPost request(httpPort(), GMTestRequest::signedBody(kickData(5, "p"), kKey));
    Command command = receiveCommand(peer);
    // Closing the connection while its command waits answers the pending request 2001 and records
    // 2001 as its result.
    peer.close();
    EXPECT_EQ(envelope("{}", 2001, "No server found."), replyBody(request.reply()));
    EXPECT_EQ("2001", recordedResult(command.serialID, "2001"));
}

TEST_F(DunmereTest, AnswerFromAnotherConnectionIsRefused)
{
    start();
    GameServerPeer owner, other;
    loginAndAnswerProbe(owner, 5);
    loginAndAnswerProbe(other, 6);
    GMTestRequest::PendingPost request(httpPort(), GMTestRequest::signedBody(kickData(5, "p"), kKey));
    Command command = receiveCommand(owner);
    // Server 6's connection answers a serial sent to server 5's connection; the server logs the
    // answer as dropped and leaves the request open.
    ASSERT_TRUE(other.sendFrame(answerFrame(command.serialID, 0, "{\"forged\":1}")));
    ASSERT_TRUE(mProgram->waitForOutput("dropped.", 5000));
    // The real answer still matches after the forged one, so the forged answer did not use up the
    // serial.
    ASSERT_TRUE(owner.sendFrame(answerFrame(command.serialID, 0, "{\"real\":1}")));
    EXPECT_EQ(envelope("{\"real\":1}", 0, "success"), replyBody(request.reply()));
}

// Waits the 5-second heartbeat deadline out once: a server that answers its
// first probe stays, one that does not is cut.
TEST_F(DunmereTest, SilentServerIsCutAfterTheHeartbeatDeadline)
{
    start();
    GameServerPeer answering, silent;
    loginAndAnswerProbe(answering, 1);
    ASSERT_TRUE(silent.connect(static_cast<uint16_t>(mSettings.tcpPort)));
    ASSERT_TRUE(silent.sendFrame(loginFrame(2, "silent")));
    EXPECT_EQ(loginAnswer(1), silent.receiveFrame(5000).value_or("none"));
    EXPECT_EQ(kHeartBeat, silent.receiveFrame(5000).value_or("none"));
    // Open right after the probe, then closed within 8000 ms, which covers the 5 s deadline.
    EXPECT_FALSE(silent.isClosed(0));
    EXPECT_TRUE(silent.isClosed(8000));
    EXPECT_FALSE(answering.isClosed(0));
    // The close names the server and why.
    const std::string line = lineStartingWith(mProgram->untimedOutput(), "[ERROR][Dunmere] Server 2 (connection ");
    EXPECT_NE(std::string::npos, line.find(") did not answer its heartbeat in 5 s: closing the connection."))
        << mProgram->output();
    // The server that echoed its probe has no close line.
    EXPECT_EQ("", lineStartingWith(mProgram->untimedOutput(), "[ERROR][Dunmere] Server 1 (connection "));
    // The next probe of the answering server is 600 seconds away.
    EXPECT_FALSE(answering.receiveFrame(100).has_value());
}

TEST_F(DunmereTest, GameServerPortTakesOnlyListedAddresses)
{
    mSettings.serverExtra = ", \"ValidHost\": [\"10.0.0.1\"]";
    start();
    GameServerPeer peer;
    ASSERT_TRUE(peer.connect(static_cast<uint16_t>(mSettings.tcpPort)));
    // The send's result is not checked: the server may already have closed the socket.
    peer.sendFrame(loginFrame(5, "unlisted"));
    EXPECT_TRUE(peer.isClosed(5000));
    // Closed without any login answer being sent.
    EXPECT_FALSE(peer.receiveFrame(100).has_value());
}

TEST_F(DunmereTest, ConnectionThatNeverLogsInIsClosed)
{
    // The idle connection sends nothing, so it has to be closed by the login time-out within the
    // 5000 ms wait.
    mSettings.serverExtra = ", \"LoginTimeout\": 1";
    start();
    GameServerPeer idle;
    ASSERT_TRUE(idle.connect(static_cast<uint16_t>(mSettings.tcpPort)));
    EXPECT_TRUE(idle.isClosed(5000));
}

TEST_F(DunmereTest, HttpConnectionCapComesFromTheConfiguration)
{
    // A limit of one HTTP connection at a time.
    mSettings.httpExtra = ", \"MaxConnections\": 1";
    start();
    const std::string data = "{\"Action\": 18, \"OperatorID\": 1}";
    std::unique_ptr<HttpTestClient> holder(new HttpTestClient(httpPort()));
    ASSERT_TRUE(holder->isConnected());
    // A partial request keeps the only connection slot busy, so the next request gets no answer.
    ASSERT_TRUE(holder->send("P"));
    EXPECT_EQ("", ask(data));
    // Once the holder closes, the slot is freed only after the server notices, so the request is
    // retried up to 250 times, 20 ms apart, until an answer comes.
    holder.reset();
    std::string reply;
    for (int i = 0; i < 250 && reply.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply = ask(data);
    }
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), reply);
}

// An address not in ValidHost of Http is closed at accept, before anything
// is read, so its sockets cannot fill the HTTP connection limit and lock
// the GM tool out.
TEST_F(DunmereTest, UnlistedCallersNeverHoldAnHttpConnection)
{
    // Twelve unlisted sockets, three times the limit of four; if they counted toward the limit,
    // the listed tool's request below would go unanswered.
    mSettings.httpExtra = ", \"MaxConnections\": 4";
    start();
    std::vector<std::unique_ptr<HttpTestClient>> unlisted;
    for (int i = 0; i < 12; ++i) {
        // The clients are kept in the vector, so every socket stays open on the test's side while
        // the server closes them.
        unlisted.emplace_back(new HttpTestClient(httpPort(), "127.0.0.2"));
        ASSERT_TRUE(unlisted.back()->isConnected());
        bool closed = false;
        // Nothing is answered and the server closes each socket within 2000 ms.
        EXPECT_EQ("", unlisted.back()->readUntilClosed(2000, &closed));
        EXPECT_TRUE(closed) << "socket " << i << " of an unlisted address still open";
    }
    // All of them still open on their side: the listed tool is answered.
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask("{\"Action\": 18, \"OperatorID\": 1}"));
    // The closes are summed up in one line that names the last address, not logged one by one; the
    // check after it shows no per-connection line for 127.0.0.2.
    EXPECT_TRUE(mProgram->waitForOutput(" connections closed at once: their address may not use this port; the last "
                                        "from 127.0.0.2 (in 5 s).",
                                        8000))
        << mProgram->output();
    EXPECT_EQ(std::string::npos, mProgram->output().find("from 127.0.0.2."));
}

TEST_F(DunmereTest, HttpConnectionsPerAddressComeFromTheConfiguration)
{
    // Both loopback addresses are listed, so the third connection is refused by the per-address
    // limit, not by the host list.
    mSettings.hosts = "[\"127.0.0.1\", \"127.0.0.2\"]";
    mSettings.httpExtra = ", \"MaxConnectionsPerAddress\": 2";
    start();
    std::vector<std::unique_ptr<HttpTestClient>> holders;
    for (int i = 0; i < 2; ++i) {
        holders.emplace_back(new HttpTestClient(httpPort(), "127.0.0.2"));
        ASSERT_TRUE(holders.back()->send("P"));
    }
    // Accepted after the holders, in the order they connected.
    HttpTestClient third(httpPort(), "127.0.0.2");
    bool closed = false;
    EXPECT_EQ("", third.readUntilClosed(5000, &closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask("{\"Action\": 18, \"OperatorID\": 1}"));
}

TEST_F(DunmereTest, ReloadSignalChangesKeyAndHosts)
{
    start();
    const std::string data = "{\"Action\": 18, \"OperatorID\": 1}";
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask(data));
    // A connection accepted before the reload is checked again at its next
    // request.
    HttpTestClient kept(httpPort());
    auto keptRequest = [](const std::string& body) {
        return "POST /gm HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    ASSERT_TRUE(kept.send(keptRequest(GMTestRequest::signedBody(data, kKey))));
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), replyBody(kept.readReply(5000)));

    // Writes dmr.json from mSettings, sends the reload signal and waits until the "Loading dynamic
    // config..." line has appeared `count` times in all, which is the running number of reloads,
    // trying up to 250 times, 20 ms apart. FAIL() returns from the lambda only.
    auto reload = [this](const std::string& hosts, const std::string& key, int count) {
        mSettings.hosts = hosts;
        mSettings.key = key;
        mProgram->writeFile("dmr.json", GMTestRequest::configText(mSettings));
        ASSERT_TRUE(mProgram->sendSignal(SIGRTMIN + 4));
        const std::string line = "[ LOG ][DunmereConfig] Loading dynamic config...";
        for (int i = 0; i < 250; ++i) {
            std::string output = mProgram->output();
            size_t seen = 0;
            // Each match is searched one character past the last one, so every occurrence is
            // counted once.
            for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
                ++seen;
            }
            if (static_cast<int>(seen) >= count) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "no reload";
    };

    // The reload line is written before the new file is read and applied, so
    // each check asks again, a bounded number of times, until the new
    // settings show.
    const int tries = 100;
    const auto pause = std::chrono::milliseconds(20);

    // A misspelt key is named at the reload too.
    mSettings.httpExtra = ", \"ValidHosts\": []";
    reload("[\"10.0.0.1\"]", "second-key", 1);
    // The signal's line ends: the next line is not glued to it.
    EXPECT_TRUE(mProgram->waitForOutput("Signal [" + std::to_string(SIGRTMIN + 4) + "] received ...\n[", 1000))
        << mProgram->output();
    EXPECT_TRUE(
        mProgram->waitForOutput("[ERROR][DunmereConfig] Config keys not read (misspelt?): Http.ValidHosts.\n", 5000))
        << mProgram->output();
    mSettings.httpExtra.clear();
    const std::string body = GMTestRequest::signedBody(data, "second-key");
    // "none" starts the loop; it ends once a new connection is closed with no answer, which shows
    // the new host list is in force.
    std::string answer = "none";
    bool closed = false;
    for (int i = 0; i < tries && !answer.empty(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(pause);
        }
        HttpTestClient client(httpPort());
        // Requests use HTTP/1.0, so a request still answered under the old settings ends with the
        // connection closed and a non-empty answer, and the loop tries again.
        ASSERT_TRUE(
            client.send("POST /gm HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        closed = false;
        answer = client.readUntilClosed(5000, &closed);
    }
    EXPECT_EQ("", answer);
    EXPECT_TRUE(closed);
    // New connections are closed at accept; the kept one gets as far as the
    // request's own check, which releases it unanswered.
    ASSERT_TRUE(kept.send(keptRequest(body)));
    EXPECT_TRUE(mProgram->waitForOutput("[ LOG ][Dunmere] Invalid host from 127.0.0.1.", 5000));
    closed = false;
    EXPECT_EQ("", kept.readUntilClosed(5000, &closed));
    EXPECT_TRUE(closed) << "a request released unanswered ends its connection";

    reload("[\"127.0.0.1\"]", "second-key", 2);
    answer.clear();
    for (int i = 0; i < tries && answer.empty(); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(pause);
        }
        answer = ask(data, "second-key");
    }
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), answer);
    // The original key no longer signs valid requests.
    EXPECT_EQ(envelope("{}", 2007, "Sign error."), ask(data));
}

// What an operator gets wrong in dmr.json: a start-up that cannot serve
// fails with a line naming the key or the cause, and a key Dunmere does not
// read is named in a warning.
TEST(DunmereStartup, ConfigurationMistakesAreNamed)
{
    const std::string wrongPassword = "wrong-password";
    // A port held by someone else.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, taken);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(taken, 1));
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length));
    const int takenPort = ntohs(address.sin_port);
    // Game and log database links that cannot connect: a database the server
    // does not have, and a port where nothing listens. Start-up goes on.
    const TestDatabase::Settings db = TestDatabase::settings();
    // A free port other than the taken one; nothing listens there, so the Log_Normal link cannot
    // connect.
    const int deadPort = pickFreePortOtherThan(static_cast<uint16_t>(takenPort));
    // One game-database link object; the password is pasted in unescaped.
    auto gameLink = [&db](const std::string& database, int port, const char* ids) {
        return "{\"Hostname\": \"" + db.host + "\", \"Username\": \"" + db.user + "\", \"Password\": \"" + db.password +
               "\", \"Database\": \"" + database + "\", \"Hostport\": " + std::to_string(port) + ", \"ServerID\": [" +
               ids + "]}";
    };
    // Replaces the text `gmcore_e2e"}}` at the end of the written file: it closes the GM log
    // object and adds a GameDB section with a link to a database that does not exist (ID 1), one
    // to kDatabase that does connect (ID 2), and a log link to the dead port.
    const std::string gameDB = std::string(kDatabase) + "\"}, \"GameDB\": {\"Database\": [" +
                               gameLink("gmcore_no_such_game", db.port, "1") + ", " +
                               gameLink(kDatabase, db.port, "2") + "], \"Log_Normal\": [" +
                               gameLink("log", deadPort, "1") + "], \"Log_Chat\": []}}";

    struct Case {
        const char* what;
        // Captureless lambdas convert to this function pointer; it gets the taken port for the
        // cases that need it.
        void (*edit)(GMTestRequest::Settings&, int takenPort);
        // Text edits of the written file: each `from` replaced by `to`.
        std::vector<std::pair<std::string, std::string>> replace;
        // Whether start-up is expected to reach "Startup NET service OK." or to exit with 255.
        bool starts;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"game-server port key misspelt",
         [](GMTestRequest::Settings& s, int) {
             // Port 0 and removing the ServicePort text below leave the key missing, while the
             // misspelt ServicePrt is read by nothing and named.
             s.tcpPort = 0;
             s.serverExtra = ", \"ServicePrt\": 9300";
         },
         {{"\"ServicePort\": 0, ", ""}},
         false,
         {"[ERROR][DunmereConfig] Config keys not read (misspelt?): Server.ServicePrt.\n",
          "[ERROR][Dunmere] Config format error: Server.ServicePort is missing or 0.\n"}},
        {"HTTP port 0",
         [](GMTestRequest::Settings& s, int) { s.httpPort = 0; },
         {},
         false,
         {"[ERROR][Dunmere] Config format error: Http.ServicePort is missing or 0.\n"}},
        {"client limit out of range",
         [](GMTestRequest::Settings&, int) {},
         {{"\"MaxClients\": 20", "\"MaxClients\": 2000000000"}},
         false,
         {"[ERROR][Dunmere] Create NET service failed...\n",
          "[ERROR][Dunmere] Server.MaxClients is 2000000000: it must lie between 1 and 9999.\n"}},
        {"game-server port taken",
         [](GMTestRequest::Settings& s, int port) { s.tcpPort = port; },
         {},
         false,
         {"[ERROR][Network] Listening on 0.0.0.0:" + std::to_string(takenPort) +
              " failed (bind): Address already in use\n",
          "[ LOG ][Dunmere] Startup NET service failed.\n"}},
        {"HTTP port taken",
         [](GMTestRequest::Settings& s, int port) { s.httpPort = port; },
         {},
         false,
         {"[ERROR][HttpServer] Listening on 0.0.0.0:" + std::to_string(takenPort) + " failed (bind): ",
          "[ERROR][Dunmere] Http server faild.\n"}},
        {"GM log password wrong",
         [](GMTestRequest::Settings&, int) {},
         {{"\"Password\": \"", "\"Password\": \"" + wrongPassword}},
         false,
         {"Access denied", "[ERROR][GMSystemWorker] Connecting to database failed.\n",
          "[ERROR][Dunmere] GMSystem startup failed.\n"}},
        {"no worker",
         [](GMTestRequest::Settings& s, int) { s.workers = -2; },
         {},
         false,
         {"[ERROR][GMSystem] GM.WorkerNum is -2: at least 1 worker is needed.\n"}},
        {"host list key misspelt",
         [](GMTestRequest::Settings& s, int) { s.httpExtra = ", \"ValidHosts\": [\"127.0.0.1\"]"; },
         {},
         true,
         {"[ERROR][DunmereConfig] Config keys not read (misspelt?): Http.ValidHosts.\n"}},
        {"link key misspelt",
         [](GMTestRequest::Settings&, int) {},
         {{"\"Hostport\"", "\"HostPort\": 1, \"Hostport\""}},
         true,
         {"[ERROR][DunmereConfig] Config keys not read (misspelt?): GM.GMLogDB.HostPort.\n"}},
        {"no GM host list",
         [](GMTestRequest::Settings&, int) {},
         {{", \"ValidHost\": [\"127.0.0.1\"]", ""}},
         true,
         {"[ERROR][DunmereConfig] Http.ValidHost is not set: GM requests are taken from every address.\n"}},
        {"empty GM host list",
         [](GMTestRequest::Settings& s, int) { s.hosts = "[]"; },
         {},
         true,
         {"[ERROR][DunmereConfig] Http.ValidHost is empty: every GM request is refused.\n"}},
        {"empty game-server host list",
         [](GMTestRequest::Settings& s, int) { s.serverExtra = ", \"ValidHost\": []"; },
         {},
         true,
         {"[ERROR][DunmereConfig] Server.ValidHost is empty: every game server is refused.\n"}},
        {"game and log database links unreachable",
         [](GMTestRequest::Settings&, int) {},
         {{std::string(kDatabase) + "\"}}", gameDB}},
         true,
         {"[ERROR][Dunmere] GameDB.Database link to database gmcore_no_such_game on " + db.host + ":" +
              std::to_string(db.port) +
              " cannot connect: Unknown database 'gmcore_no_such_game'. Its requests fail "
              "until it can.\n",
          "[ERROR][Dunmere] GameDB.Log_Normal link to database log on " + db.host + ":" + std::to_string(deadPort) +
              " cannot connect: Can't connect"}},
        {"empty signing key",
         [](GMTestRequest::Settings& s, int) { s.key = ""; },
         {},
         true,
         {"[ERROR][DunmereConfig] GM.Key is empty: every GM request is refused.\n"}},
    };
    // The database is built once for all cases; each case's GM log link points at it.
    ASSERT_TRUE(PaymentTestDatabase::createFromScript(kDatabase, "gmlog"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GMTestRequest::Settings settings;
        // The two ports are kept apart so that no case fails on a clash between them.
        settings.httpPort = pickFreePort();
        settings.tcpPort = pickFreePortOtherThan(static_cast<uint16_t>(settings.httpPort));
        settings.key = kKey;
        settings.gmlogDatabase = kDatabase;
        settings.hosts = "[\"127.0.0.1\"]";
        c.edit(settings, takenPort);
        std::string text = GMTestRequest::configText(settings);
        for (const auto& edit : c.replace) {
            // Only the first occurrence is replaced: for the password case that is the GM log
            // link's password, which gets "wrong-password" put in front of the real one.
            const size_t at = text.find(edit.first);
            ASSERT_NE(std::string::npos, at) << edit.first;
            text.replace(at, edit.first.size(), edit.second);
        }
        ProgramUnderTest program(DUNMERE_BINARY, {{"dmr.json", text}});
        ASSERT_TRUE(program.start());
        // Cases that start are given up to 15000 ms, since the unreachable links can slow start-up
        // down.
        if (c.starts) {
            EXPECT_TRUE(program.waitForOutput("Startup NET service OK.", 15000)) << program.output();
        } else {
            EXPECT_EQ(255, program.waitForExit(10000)) << program.output();
            EXPECT_EQ(std::string::npos, program.output().find("Startup NET service OK.")) << program.output();
        }
        const std::string output = program.untimedOutput();
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::string::npos, output.find(line)) << line << "\n" << output;
        }
        // A link that connects is not named.
        EXPECT_EQ(std::string::npos, output.find("link to database " + std::string(kDatabase) + " on")) << output;
        if (!c.starts) {
            continue;
        }
        // What the warnings say is what happens to a GM request from here.
        const std::string data = "{\"Action\": 18, \"OperatorID\": 1}";
        const std::string reply = replyBody(GMTestRequest::post(static_cast<unsigned short>(settings.httpPort),
                                                                GMTestRequest::signedBody(data, settings.key)));
        // An empty key refuses even a request signed with that same empty key.
        if (settings.key.empty()) {
            EXPECT_EQ(envelope("{}", 2007, "Sign error."), reply);
        } else if (settings.hosts == "[]") {
            // Refused at accept, before the request is read.
            EXPECT_EQ("", reply);
            EXPECT_TRUE(program.waitForOutput(" connections closed at once: their address may not use this port; the "
                                              "last from 127.0.0.1 (in 5 s).",
                                              8000))
                << program.output();
        } else {
            EXPECT_EQ(envelope("{}", 2002, "No handler found."), reply);
        }
    }
    PaymentTestDatabase::drop(kDatabase);
    close(taken);
}

// A bad request is released without an answer; its keep-alive connection is
// closed at once instead of waiting for the next request until the request
// time-out, so the GM tool is not left waiting for an answer that never comes.
TEST_F(DunmereTest, AKeepAliveCallerOfABadRequestSeesTheCloseAtOnce)
{
    start();
    struct Case {
        const char* what;
        std::string body;
    };
    // Each body fails at a different stage: a JSON list instead of an object, a `data` member that
    // is not text, and a valid signature over an Action given as text.
    const Case cases[] = {
        {"a body that is a JSON list", "[{\"data\": \"{}\", \"sign\": \"x\"}]"},
        {"a data member that is a number", "{\"data\": 18, \"sign\": \"x\"}"},
        {"a signed request whose Action is a text",
         GMTestRequest::signedBody("{\"Action\": \"18\", \"OperatorID\": 1}", kKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestClient client(httpPort());
        // HTTP/1.1 without a close header, so only the server's own close after the bad request
        // ends the connection.
        ASSERT_TRUE(
            client.send("POST /gm HTTP/1.1\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
        bool closed = false;
        // No answer, and the close is seen within 5000 ms rather than after the request time-out.
        EXPECT_EQ("", client.readUntilClosed(5000, &closed));
        EXPECT_TRUE(closed) << "the connection waited for a next request";
    }
    TestDatabase::RawSession session(kDatabase);
    // None of the three bad requests leaves a GM record.
    EXPECT_TRUE(session.query("SELECT SerialID FROM GMRecord").empty());
}

}  // namespace
