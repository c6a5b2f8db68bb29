// The built Corvex program tells in its log what became of each payment, of
// each delivery and acknowledgement, of each game-server login and of each
// kick, so that an operator can follow a payment from the channel to the
// player without reading the database.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CorvexProgramFixture.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "TestDatabase.h"
#include "WireBytes.h"

namespace {

using WireBytes::ackFrame;
using WireBytes::int32At;
using WireBytes::loginFrame;
using WireBytes::md5Hex;
using WireBytes::orderSerialFrame;
using WireBytes::parseDelivery;

// Each test gets a fresh program whose state lives in this database, so the cases below start with
// no orders or payments stored.
const char* const kDatabase = "corvex_outcome";
const char* const kOppoKey = "oppo-outcome-key";
const char* const kKickKey = "kick-outcome-key";
// 25 is the number the log lines give PT_Oppo, as the forbidden-list line "PT_Oppo (25)" shows; 3
// is the server ID the peers log in with and the default server field of each notification.
const int kOppo = 25;
const int kServer = 3;
// Used both as the receive timeout for frames and as the polling budget of logged: 5000 / 20 gives
// 250 checks 20 ms apart.
const int kWaitMs = 5000;

// PT_Oppo has one product, gold_60 at 600; that price reappears as "money 600" and at the end of
// each transaction text. PT_Vivo has no products and is only reached through GenOrderSerial in the
// last test.
const std::string kHandlers =
    std::string("{\"PT_Oppo\": {\"Callback\": \"/oppo\", \"WorkerNum\": 1, \"OrderSerialFunction\": "
                "\"genOrderSerial\", \"SecurityKey\": \"") +
    kOppoKey +
    "\", \"Products\": [{\"ProductID\": \"gold_60\", \"Price\": 600}]},"
    // The name of its order-serial procedure is misspelt.
    " \"PT_Vivo\": {\"Callback\": \"/vivo\", \"WorkerNum\": 1, \"OrderSerialFunction\": \"genOrderSeral\", "
    "\"SecurityKey\": \"vivo-key\"}}";

// The fixture's kick key is what /KickClient signatures are checked against: a valid sign is
// md5Hex of the server ID followed by kKickKey.
class OutcomeLogTest : public CorvexProgramFixture {
protected:
    OutcomeLogTest() : CorvexProgramFixture(kDatabase, kKickKey) {}

    // The fixture writes this text as the Handlers section of the program's configuration.
    std::string handlers() const override { return kHandlers; }

    // Waits for `lines` in the output without its time fields.
    bool logged(const std::string& lines)
    {
        // untimedOutput drops the time fields, so an expected text of several lines can match
        // consecutive log lines exactly. On timeout it returns false, leaving the caller's EXPECT
        // to print the output.
        for (int i = 0; i < kWaitMs / 20; ++i) {
            if (mProgram->untimedOutput().find(lines) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Requests a serial for gold_60 over the peer's connection, so the order belongs to whichever
    // server ID that peer logged in as.
    std::string orderSerial(GameServerPeer& peer)
    {
        EXPECT_TRUE(peer.sendFrame(orderSerialFrame(kOppo, "acc", "role", "gold_60")));
        std::optional<std::string> answer = peer.receiveFrame(kWaitMs);
        if (!answer) {
            ADD_FAILURE() << "no order serial";
            return "";
        }
        // The answer frame holds the serial's length as a 32-bit value at byte 130 and the
        // serial's text from byte 138.
        return answer->substr(138, static_cast<size_t>(int32At(*answer, 130)));
    }

    // A notification of the shared callback protocol, signed with `key`.
    std::string notify(const std::string& serial, const std::string& serialNumber, const std::string& result = "0",
                       const std::string& key = kOppoKey, const std::string& server = "3")
    {
        // A std::map iterates in key order, so the signed text lists the parameters sorted by
        // name. Values go into the query unencoded, so a serial or serial number containing & or =
        // would break both the query and the signature.
        std::map<std::string, std::string> p = {{"amount", "6"},       {"cp", "cp01"},
                                                {"extend", "gold_60"}, {"game_orderno", serial},
                                                {"product_id", "x"},   {"product_num", "1"},
                                                {"result", result},    {"serial_number", serialNumber},
                                                {"server", server},    {"timestamp", "1700000000"}};
        std::string signing;
        for (const auto& e : p) {
            signing += (signing.empty() ? "" : "&") + e.first + "=" + e.second;
        }
        // The sign is md5Hex(md5Hex(signing) + key); a wrong key gives a well-formed but
        // mismatching sign, which the bad-signature case relies on.
        return get("/oppo?" + signing + "&sign=" + md5Hex(md5Hex(signing) + key));
    }
};

// Follows one payment from login through crediting, delivery and two acknowledgements, with
// refused and undeliverable notifications in between.
TEST_F(OutcomeLogTest, EachPaymentOutcomeHasItsLine)
{
    GameServerPeer peer;
    ASSERT_TRUE(peer.connect(mTcpPort));
    ASSERT_TRUE(peer.sendFrame(loginFrame(kServer)));
    // The login answer must be consumed here, or the delivery frame read later would be this one
    // instead.
    ASSERT_TRUE(peer.receiveFrame(kWaitMs).has_value());
    EXPECT_TRUE(logged("[ LOG ][Corvex] Got a server to login.\n[ LOG ][Corvex] Server 3 logged in.\n"));

    // Two serials for server 3: paid is credited and delivered, while unpaid only receives refused
    // or unpaid notifications, so it never yields a delivery.
    const std::string paid = orderSerial(peer);
    const std::string unpaid = orderSerial(peer);
    ASSERT_FALSE(paid.empty());
    // An order of a game server that is not connected.
    const std::string waiting =
        replyBody(get("/GenOrderSerial?itype=/oppo&account=acc&name=role&serverid=5&productid=gold_60"));
    ASSERT_FALSE(waiting.empty());
    const std::string worker = "[ LOG ][PaySystemWorker] Payment ";
    const std::string workerError = "[ERROR][PaySystemWorker] Payment ";
    // Builds the transaction text from the notification's timestamp, the order serial, the
    // channel's serial number and 600; tx("A", "SN-1") gives "transaction 1700000000:A:SN-1:600".
    const auto tx = [](const std::string& serial, const char* serialNumber) {
        return "transaction 1700000000:" + serial + ":" + serialNumber + ":600";
    };
    // Every text in lines must appear. An empty absent skips the absence check.
    const struct {
        const char* what;
        std::string serial, serialNumber, result, key, server;
        std::vector<std::string> lines;  // each must be in the output
        std::string absent;              // must not be
    } cases[] = {
        {"credited",
         paid,
         "SN-1",
         "0",
         kOppoKey,
         "3",
         {worker + "credited: pay type 25, order " + paid + ", " + tx(paid, "SN-1") + ", server 3, money 600.\n"},
         ""},
        // Its own server field says 7: the line names the order's server.
        {"the channel's repeat",
         paid,
         "SN-1",
         "0",
         kOppoKey,
         "7",
         {worker + "a repeat of one stored before, not credited again: pay type 25, order " + paid + ", " +
          tx(paid, "SN-1") + ", server 3, money 600.\n"},
         ""},
        {"a bad signature",
         unpaid,
         "SN-2",
         "0",
         "not-the-key",
         "3",
         {workerError + "refused by the channel check (signature, key or fields), not credited: pay type 25, order " +
          unpaid + ", " + tx(unpaid, "SN-2") + ", server 3, money 600.\n"},
         ""},
        {"an order serial never issued",
         "NEVER-ISSUED",
         "SN-3",
         "0",
         kOppoKey,
         "3",
         {workerError +
          "for an order serial this server did not issue, kept for the operator, not credited: pay type "
          "25, order NEVER-ISSUED, " +
          tx("NEVER-ISSUED", "SN-3") + ", server 3, money 600.\n"},
         ""},
        {"reported as not paid",
         unpaid,
         "SN-4",
         "1",
         kOppoKey,
         "3",
         {worker + "received without a payment to credit, result 3 (not purchased), not credited: pay type 25, order " +
          unpaid + ", " + tx(unpaid, "SN-4") + ", server 3, money 600.\n"},
         ""},
        // Waiting for its game server is no error.
        {"credited for a server not connected",
         waiting,
         "SN-5",
         "0",
         kOppoKey,
         "5",
         {worker + "credited: pay type 25, order " + waiting + ", " + tx(waiting, "SN-5") + ", server 5, money 600.\n",
          "[ LOG ][Corvex] Payment not delivered, server 5 is not connected (result 1, paid): order " + waiting + ", " +
              tx(waiting, "SN-5") + ".\n"},
         "[ERROR][Corvex] Payment not delivered"},
    };
    // The cases depend on their order: the repeat reuses the credited case's serial and serial
    // number, so it must come after it. Each reply is expected to be 200, refusals included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reply = notify(c.serial, c.serialNumber, c.result, c.key, c.server);
        EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK")) << reply;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(logged(line)) << line << "\n" << mProgram->untimedOutput();
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(std::string::npos, mProgram->untimedOutput().find(c.absent)) << mProgram->untimedOutput();
        }
    }
    // Each outcome is told once.
    EXPECT_EQ(1u, mProgram->countInOutput(worker + "a repeat of one stored before")) << mProgram->untimedOutput();

    // Only paid's delivery reaches this peer: unpaid is never credited, NEVER-ISSUED is not
    // credited, and waiting belongs to server 5, which has no connection.
    std::optional<std::string> frame = peer.receiveFrame(kWaitMs);
    ASSERT_TRUE(frame.has_value());
    const WireBytes::Delivery delivery = parseDelivery(*frame);
    // The transaction ID comes from the delivery frame, so the log line is matched against what
    // the game server actually received.
    EXPECT_TRUE(logged("[ LOG ][Corvex] Payment delivered to server 3 (result 1, paid): order " + paid +
                       ", transaction " + delivery.transactionID + ".\n"))
        << mProgram->untimedOutput();
    // With result 1 this acknowledgement completes the delivery. The identical one sent next finds
    // nothing awaiting and must be logged as ignored rather than credited twice.
    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 1, delivery.transactionID)));
    EXPECT_TRUE(logged("[ LOG ][Corvex] Payment acknowledged by server 3 (credited to the player): order " + paid +
                       ", transaction " + delivery.transactionID + ".\n"))
        << mProgram->untimedOutput();
    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 1, delivery.transactionID)));
    EXPECT_TRUE(logged("[ LOG ][Corvex] Acknowledgement from server 3 ignored: transaction " + delivery.transactionID +
                       " of pay type 25 awaits none.\n"))
        << mProgram->untimedOutput();
}

// The second connection logs in with the same server ID; it still receives a frame, and the
// refusal shows only in the log.
TEST_F(OutcomeLogTest, LoginsAndKicksSayWhichServerAndWhetherRefused)
{
    GameServerPeer first, second;
    ASSERT_TRUE(first.connect(mTcpPort));
    ASSERT_TRUE(first.sendFrame(loginFrame(kServer)));
    ASSERT_TRUE(first.receiveFrame(kWaitMs).has_value());
    ASSERT_TRUE(second.connect(mTcpPort));
    ASSERT_TRUE(second.sendFrame(loginFrame(kServer)));
    ASSERT_TRUE(second.receiveFrame(kWaitMs).has_value());
    EXPECT_TRUE(logged("[ LOG ][Corvex] Got a server to login.\n[ERROR][Corvex] Login of server 3 refused: that "
                       "server ID is logged in on another connection.\n"))
        << mProgram->untimedOutput();

    // Built like a valid sign but with another key, so it has the right form and fails only the
    // comparison.
    const std::string wrongSign = md5Hex(std::string("3") + "guessed-key");
    const struct {
        const char* what;
        std::string target;
        std::string status;
        std::string line;
    } cases[] = {
        {"a bad signature", "/KickClient?sid=3&sign=" + wrongSign, "HTTP/1.0 403",
         "[ERROR][Corvex] Kick of server 3 refused: the signature does not match.\n"},
        {"a server not logged in", "/KickClient?sid=8&sign=" + md5Hex(std::string("8") + kKickKey), "HTTP/1.0 404",
         "[ LOG ][Corvex] Kick of server 8 refused: it is not logged in.\n"},
        {"a server logged in", "/KickClient?sid=3&sign=" + md5Hex(std::string("3") + kKickKey), "HTTP/1.0 200",
         "[ LOG ][Corvex] Server 3 kicked.\n"},
    };
    // The kick of a logged-in server comes last, so the earlier cases run while server 3 is still
    // connected; afterwards the first connection must close.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0u, get(c.target).find(c.status));
        EXPECT_TRUE(logged(c.line)) << mProgram->untimedOutput();
    }
    EXPECT_TRUE(first.isClosed(kWaitMs));
    // Neither the signature received nor the expected one is written down.
    EXPECT_EQ(std::string::npos, mProgram->output().find(wrongSign));
    EXPECT_EQ(std::string::npos, mProgram->output().find(md5Hex(std::string("3") + kKickKey)));
    EXPECT_EQ(std::string::npos, mProgram->output().find(kKickKey));
}

TEST_F(OutcomeLogTest, EachReloadOfTheForbiddenListSaysWhatItHolds)
{
    // Entries are counted after the header line, and a name ends at a tab: PT_Oppo followed by a
    // tab and a note still counts, "\tno name" as entry 4 has an empty name, and PT_NoSuchThing is
    // entry 2. That leaves 2 valid pay types, PT_Oppo and PT_Vivo.
    mProgram->writeFile("forbidden.txt", "PayType\nPT_Vivo\nPT_NoSuchThing\nPT_Oppo\tnote\n\tno name\n");
    EXPECT_TRUE(logged("[ERROR][Corvex] forbidden.txt, entry 2 after the header: \"PT_NoSuchThing\" names no pay type; "
                       "the entry is left out.\n"))
        << mProgram->untimedOutput();
    EXPECT_TRUE(logged("[ERROR][Corvex] forbidden.txt, entry 4 after the header: \"\" names no pay type; the entry is "
                       "left out.\n"))
        << mProgram->untimedOutput();
    EXPECT_TRUE(logged("[ LOG ][Corvex] Reloading forbidden lists\n[ LOG ][Corvex] Forbidden list forbidden.txt: 2 "
                       "pay types whose order serials are refused to game servers: PT_Oppo (25), PT_Vivo (26).\n"))
        << mProgram->untimedOutput();

    // Emptied: the line says so. The file's time moves by a second at least.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // A file with only its header empties the list, and the reload line reports 0.
    mProgram->writeFile("forbidden.txt", "PayType\n");
    EXPECT_TRUE(logged("[ LOG ][Corvex] Reloading forbidden lists\n[ LOG ][Corvex] Forbidden list forbidden.txt: 0 "
                       "pay types whose order serials are refused to game servers.\n"))
        << mProgram->untimedOutput();
}

// The GM server's reload signal, sent here by mistake, is named and the
// payment server goes on serving.
TEST_F(OutcomeLogTest, TheGMServersReloadSignalIsLoggedAndIgnored)
{
    // SIGRTMIN is only known at run time, so the expected line embeds the number computed here.
    const std::string line = "[ERROR][Corvex] Signal " + std::to_string(SIGRTMIN + 4) +
                             " received (the GM server's reload): Corvex has no reload and goes on. cx.json is read "
                             "at start-up only; forbidden.txt is read again when its modification time changes.\n";
    // Sending the signal twice and waiting for a second count shows the program survived the first
    // signal and still logs each one.
    for (size_t sent = 1; sent <= 2; ++sent) {
        ASSERT_TRUE(mProgram->sendSignal(SIGRTMIN + 4));
        EXPECT_TRUE(mProgram->waitForCount(line.substr(std::string("[ERROR][Corvex] ").size()), sent, kWaitMs))
            << mProgram->output();
    }
    EXPECT_TRUE(logged(line)) << mProgram->untimedOutput();
    // No game server logged in during this test, so the client list is empty; the login that
    // follows shows the TCP side still answers.
    EXPECT_EQ("{\"Client\":[]}\n", replyBody(get("/AllClients")));
    GameServerPeer peer;
    ASSERT_TRUE(peer.connect(mTcpPort));
    ASSERT_TRUE(peer.sendFrame(loginFrame(kServer)));
    EXPECT_TRUE(peer.receiveFrame(kWaitMs).has_value());
}

// GenOrderSerial for PT_Vivo calls a procedure that does not exist; the reply is an empty 200 and
// the log carries the database's own error text.
TEST_F(OutcomeLogTest, AFailingOrderSerialProcedureLogsTheDatabasesError)
{
    const std::string reply = get("/GenOrderSerial?itype=/vivo&account=acc&name=role&serverid=3&productid=gold_60");
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", reply);
    EXPECT_TRUE(logged("genOrderSeral does not exist\n")) << mProgram->untimedOutput();
}

}  // namespace
