// The built Corvex program against the private MariaDB, driven as the world
// drives it: game servers over TCP (decoding our LZW with their own decoder)
// and channels and operators over HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ChannelNotification.h"
#include "ConsoleLogger.h"
#include "CorvexProgramFixture.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"
#include "WireBytes.h"

namespace {

using ChannelNotification::formOf;
using ChannelNotification::percentEncode;
using WireBytes::ackFrame;
using WireBytes::base64;
using WireBytes::Delivery;
using WireBytes::hmacSha1Hex;
using WireBytes::int32At;
using WireBytes::loginFrame;
using WireBytes::md5Hex;
using WireBytes::orderSerialFrame;
using WireBytes::parseDelivery;
using WireBytes::putInt32;
using WireBytes::text64;
using WireBytes::unfinishedFrame;
using WireBytes::untilZero;

const char* const kDatabase = "corvex_e2e";
const char* const kOppoKey = "oppo-test-key";
const char* const kKickKey = "kick-test-key";
const char* const kBaiDuAppID = "1234567";
const char* const kBaiDuKey = "baidu-test-key";
const char* const kMiAppId = "2882303761517";
const char* const kMiKey = "mi-test-key";
const int kBaiDu = 21;
const int kMi = 23;
const int kOppo = 25;
const int kVivo = 26;
// The body of every accepted notification on the shared callback protocol. Repeats, re-signed
// sends and notifications reporting a failed result get this same body.
const char* const kSuccessText = "{\"result\":\"0\",\"result_desc\":\"ok\"}";

// Fixes the database name and the kick key, so the tests vary only the two ports and the Handlers
// object.
std::string configText(uint16_t httpPort, uint16_t tcpPort, const std::string& handlers)
{
    return CorvexProgramFixture::configText(kDatabase, httpPort, tcpPort, handlers, kKickKey);
}

// Two channels: PT_Oppo with products priced 600 and 3000, and PT_Vivo with one product priced
// 100. The login test expects exactly this product table, so changing a product here changes that
// expected answer. Prices are in the unit that Delivery.money reports: a notification with amount
// "6" is delivered with money 600.
const std::string kHandlers =
    std::string(
        "{\"PT_Oppo\": {\"Callback\": \"/oppo\", \"WorkerNum\": 2, \"OrderSerialFunction\": \"genOrderSerial\", "
        "\"SecurityKey\": \"") +
    kOppoKey +
    "\", \"Products\": [{\"ProductID\": \"gold_60\", \"Price\": 600}, {\"ProductID\": \"gold_300\", \"Price\": 3000}]},"
    " \"PT_Vivo\": {\"Callback\": \"/vivo\", \"WorkerNum\": 1, \"OrderSerialFunction\": \"genOrderSerial\", "
    "\"SecurityKey\": \"vivo-key\", \"Products\": [{\"ProductID\": \"v1\", \"Price\": 100}]}}";

// One channel of each family with signing rules of its own.
const std::string kOwnRuleHandlers =
    std::string(
        "{\"PT_BaiDu\": {\"Callback\": \"/baidu\", \"WorkerNum\": 1, \"OrderSerialFunction\": \"genOrderSerial\", ") +
    "\"AppID\": \"" + kBaiDuAppID + "\", \"SecretKey\": \"" + kBaiDuKey +
    "\", \"Products\": [{\"ProductID\": \"gold_60\", \"Price\": 600}]},"
    " \"PT_Mi\": {\"Callback\": \"/mi\", \"WorkerNum\": 1, \"OrderSerialFunction\": \"genOrderSerial\", "
    "\"AppId\": \"" +
    kMiAppId + "\", \"SecretKey\": \"" + kMiKey + "\", \"Products\": [{\"ProductID\": \"gold_60\", \"Price\": 600}]}}";

// Everything up to the first CR LF. If there is none, find returns npos and substr keeps the whole
// reply.
std::string statusLine(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n"));
}

// Each test gets a running program that was given handlers() as its Handlers object. The helpers
// drive the game-server side over TCP (orderSerial, deliverOne, expectDelivered), drive the
// channel side over HTTP (notify), and read the unhandled table directly to see what was recorded.
class CorvexTest : public CorvexProgramFixture {
protected:
    CorvexTest() : CorvexProgramFixture(kDatabase, kKickKey) {}

    // The Handlers object of the configuration.
    std::string handlers() const override { return kHandlers; }

    // Sends an order-serial request and checks the answer's fixed layout. Byte 0 is 3 and byte 1
    // is the pay type. The account fills the 64 bytes from offset 2 and the name fills the 64
    // bytes from offset 66, each zero-padded. Then come the int32 serial length at 130, the int32
    // product length at 134, and the serial followed by the product from 138. Example: a 20-byte
    // serial occupies 138 to 157, and gold_60 starts at 158.
    std::string orderSerial(GameServerPeer& peer, int payType, const std::string& product,
                            const std::string& account = "acc", const std::string& name = "role")
    {
        EXPECT_TRUE(peer.sendFrame(orderSerialFrame(payType, account, name, product)));
        std::optional<std::string> answer = peer.receiveFrame(5000);
        // ADD_FAILURE instead of ASSERT because ASSERT_* can only return from void functions. The
        // empty result is what callers then test with EXPECT_FALSE(serial.empty()).
        if (!answer) {
            ADD_FAILURE() << "no order serial";
            return "";
        }
        const std::string& m = *answer;
        EXPECT_EQ(3, m.at(0));
        EXPECT_EQ(payType, m.at(1));
        EXPECT_EQ(account, untilZero(m.substr(2, 64)));
        EXPECT_EQ(name, untilZero(m.substr(66, 64)));
        int32_t serialLength = int32At(m, 130);
        EXPECT_EQ(static_cast<int32_t>(product.size()), int32At(m, 134));
        // The product is everything after the serial, so any trailing bytes in the frame make this
        // comparison fail.
        EXPECT_EQ(product, m.substr(138 + serialLength));
        return m.substr(138, serialLength);
    }

    // A correctly signed notification of the shared callback protocol.
    std::string notify(const std::string& serial, const std::string& amount, const std::string& serialNumber,
                       const std::string& timestamp = "1700000000", const std::string& result = "0")
    {
        // std::map iterates its keys in sorted order, so the signing string lists the fields by
        // name. The sign field is added afterwards and is not part of what is signed.
        std::map<std::string, std::string> p = {
            {"amount", amount},  {"cp", "cp01"},          {"extend", "gold_60"}, {"game_orderno", serial},
            {"product_id", "x"}, {"product_num", "1"},    {"result", result},    {"serial_number", serialNumber},
            {"server", "3"},     {"timestamp", timestamp}};
        std::string signing, query;
        for (const auto& e : p) {
            signing += (signing.empty() ? "" : "&") + e.first + "=" + e.second;
        }
        // The sign is the MD5 hex of the MD5 hex of the signing string followed by kOppoKey.
        // Values go into the query unencoded; every value used here has no reserved characters.
        query = signing + "&sign=" + md5Hex(md5Hex(signing) + kOppoKey);
        return get("/oppo?" + query);
    }

    // Returns the column's value from the one unhandled row with this TransactionID. When there
    // are zero rows or several, it returns "rows: N" instead, so a comparison with "0" or "1"
    // fails with the count in its message rather than indexing an empty result.
    std::string unhandled(const std::string& column, const std::string& transactionID)
    {
        TestDatabase::RawSession session(kDatabase);
        auto rows =
            session.query("SELECT `" + column + "` FROM unhandled WHERE TransactionID = '" + transactionID + "'");
        return rows.size() == 1 ? rows[0][0] : "rows: " + std::to_string(rows.size());
    }

    // Polls 250 times, 20 ms apart, which is roughly five seconds plus query time. It is used
    // where the program writes to the table after the test's request returns, such as recording an
    // acknowledgement.
    bool waitForUnhandled(const std::string& column, const std::string& transactionID, const std::string& value)
    {
        for (int i = 0; i < 250; ++i) {
            if (unhandled(column, transactionID) == value) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Delivers one payment to a logged-in server 3 and returns it.
    Delivery deliverOne(GameServerPeer& peer, const std::string& serialNumber, const std::string& account = "acc",
                        const std::string& name = "role")
    {
        // A fresh order serial and a notification with amount 6 under the given channel serial
        // number. The reply must be the success text, and the delivery frame must then reach the
        // peer within 5 s carrying the same order serial.
        std::string serial = orderSerial(peer, kOppo, "gold_60", account, name);
        std::string reply = notify(serial, "6", serialNumber);
        EXPECT_EQ(kSuccessText, replyBody(reply)) << reply;
        std::optional<std::string> frame = peer.receiveFrame(5000);
        if (!frame) {
            ADD_FAILURE() << "no delivery";
            // On time-out this returns a default Delivery; callers assert that its transactionID
            // is not empty.
            return Delivery();
        }
        Delivery d = parseDelivery(*frame);
        EXPECT_EQ(serial, d.serial);
        return d;
    }

    // The next payment delivered to peer is this credited gold_60 order of acc and role.
    void expectDelivered(GameServerPeer& peer, int payType, int money, const std::string& serial,
                         const std::string& transactionID)
    {
        // ASSERT is usable here because this method returns void. Account, name and product are
        // fixed to the values that orderSerial's defaults and notify's extend field produce.
        std::optional<std::string> frame = peer.receiveFrame(5000);
        ASSERT_TRUE(frame.has_value());
        Delivery d = parseDelivery(*frame);
        EXPECT_EQ(1, d.result);
        EXPECT_EQ(payType, d.payType);
        EXPECT_EQ("acc", d.account);
        EXPECT_EQ("role", d.name);
        EXPECT_EQ(money, d.money);
        EXPECT_EQ("gold_60", d.product);
        EXPECT_EQ(serial, d.serial);
        EXPECT_EQ(transactionID, d.transactionID);
    }

    uint16_t httpPort = 0, tcpPort = 0;
    std::unique_ptr<ProgramUnderTest> program;
};

// Each case starts the binary in a fresh working folder containing only the listed files, and
// expects exit status 255 plus the logged reason.
TEST(CorvexStartup, FailuresEndTheProgramWithTheirLines)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::string expectedOutput;  // exact, without times; empty: only checks `contains`
        std::string contains;
    } cases[] = {
        {"no cx.json",
         {},
         "[ LOG ][Corvex] Loading config...\n[ERROR][Corvex] Load cx.json failed.\n[ERROR][Corvex] Cannot open the "
         "configuration file @/cx.json: No such file or directory.\n",
         ""},
        {"unparsable cx.json", {{"cx.json", "{ \"ServerConfig\": "}}, "", "[ERROR][Corvex] Config format error: "},
        {"a port written as text",
         {{"cx.json", "{\"ServerConfig\": {\"MaxClients\": 10, \"ServicePort\": \"9100\"}, \"Handlers\": {}}"}},
         "",
         "[ERROR][Corvex] Config format error: ServerConfig.ServicePort is not an integer."},
        {"no pay system",
         {{"cx.json", configText(pickFreePort(), pickFreePort(), "{}")}},
         "",
         "[ LOG ][Corvex] Start PayType Num : 0\n[ERROR][Corvex] No pay system found.\n"},
    };
    // No database is created for these cases.
    for (const Case& c : cases) {
        ProgramUnderTest program(CORVEX_BINARY, c.files);
        ASSERT_TRUE(program.start());
        EXPECT_EQ(255, program.waitForExit(10000)) << c.what;
        if (!c.expectedOutput.empty()) {
            // "@" stands for the program's working folder.
            std::string expected = c.expectedOutput;
            // Only the first '@' is replaced.
            const size_t at = expected.find('@');
            if (at != std::string::npos) {
                expected.replace(at, 1, program.workDir());
            }
            EXPECT_EQ(expected, program.untimedOutput()) << c.what;
        }
        // In the first case contains is empty, and find of an empty string returns 0, so there
        // only the exact comparison decides.
        EXPECT_NE(std::string::npos, program.untimedOutput().find(c.contains)) << c.what << "\n" << program.output();
    }
}

TEST(CorvexStartup, TheBuiltInKickKeyIsWarnedAbout)
{
    // Logged only when ServerConfig has no KickClientKey member.
    const std::string warning = "[ERROR][Corvex] KickClientKey is not set in ServerConfig: /KickClient accepts the "
                                "built-in key, which is public. Set a key of your own.\n";
    // Removes the KickClientKey member from a normal configuration. The assertion first makes sure
    // the member text is really there, so a change in configText's formatting fails here instead
    // of silently testing a keyed configuration.
    std::string withoutKey = configText(pickFreePort(), pickFreePort(), kHandlers);
    const std::string keyMember = std::string(", \"KickClientKey\": \"") + kKickKey + "\"";
    ASSERT_NE(std::string::npos, withoutKey.find(keyMember));
    withoutKey.erase(withoutKey.find(keyMember), keyMember.size());
    const struct {
        const char* what;
        std::string config;
        bool warned;
    } cases[] = {
        {"no key", withoutKey, true},
        {"a key of its own", configText(pickFreePort(), pickFreePort(), kHandlers), false},
    };
    // Both configurations start fully, so the payment database has to exist.
    ASSERT_TRUE(PaymentTestDatabase::create(kDatabase));
    for (const auto& c : cases) {
        ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", c.config}});
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitForOutput("Startup ok.", 15000)) << program.output();
        EXPECT_EQ(c.warned, program.untimedOutput().find(warning) != std::string::npos) << c.what;
    }
    PaymentTestDatabase::drop(kDatabase);
}

TEST(CorvexStartup, HttpConnectionLimitMustBeAPositiveInteger)
{
    // Every pairing of the two limits with zero, a negative number and a JSON string must end
    // startup with status 255 and a format error naming ServerConfig.Http and the key.
    for (const std::string key : {"MaxConnections", "MaxConnectionsPerAddress"}) {
        for (const char* value : {"0", "-5", "\"100\""}) {
            std::string config = configText(pickFreePort(), pickFreePort(), "{}");
            const std::string http = "\"Http\": {";
            // Inserts the member as the first one in the Http object, followed by a comma. This
            // depends on configText containing exactly "\"Http\": {".
            config.insert(config.find(http) + http.size(), "\"" + key + "\": " + value + ", ");
            ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", config}});
            ASSERT_TRUE(program.start());
            EXPECT_EQ(255, program.waitForExit(10000)) << key << " " << value;
            EXPECT_NE(std::string::npos, program.untimedOutput().find("[ERROR][Corvex] Config format error: "
                                                                      "ServerConfig.Http." +
                                                                      key))
                << key << " " << value << "\n"
                << program.output();
        }
    }
}

// With MaxConnections 2, two connections that stay open get answers, and a third is closed without
// receiving a byte.
TEST(CorvexStartup, HttpConnectionLimitComesFromTheConfiguration)
{
    ASSERT_TRUE(PaymentTestDatabase::create(kDatabase));
    const uint16_t httpPort = pickFreePort();
    std::string config = configText(httpPort, pickFreePort(), kHandlers);
    const std::string http = "\"Http\": {";
    config.insert(config.find(http) + http.size(), "\"MaxConnections\": 2, ");
    ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", config}});
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForOutput("Startup ok.", 15000)) << program.output();
    // first and second remain in scope, and so stay connected, while third connects.
    HttpTestClient first(httpPort), second(httpPort);
    for (HttpTestClient* client : {&first, &second}) {
        ASSERT_TRUE(client->send("GET /AllClients HTTP/1.1\r\n\r\n"));
        EXPECT_NE("", client->readReply(5000));
    }
    HttpTestClient third(httpPort);
    third.send("GET /AllClients HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("", third.readUntilClosed(5000, &closed));
    EXPECT_TRUE(closed);
    PaymentTestDatabase::drop(kDatabase);
}

TEST(CorvexStartup, HttpConnectionsPerAddressComeFromTheConfiguration)
{
    ASSERT_TRUE(PaymentTestDatabase::create(kDatabase));
    const uint16_t httpPort = pickFreePort();
    std::string config = configText(httpPort, pickFreePort(), kHandlers);
    const std::string http = "\"Http\": {";
    config.insert(config.find(http) + http.size(), "\"MaxConnectionsPerAddress\": 1, ");
    ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", config}});
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForOutput("Startup ok.", 15000)) << program.output();
    // Any 127.x.x.x address reaches the loopback interface on Linux, which gives a second source
    // address without any setup.
    HttpTestClient holder(httpPort, "127.0.0.2");
    ASSERT_TRUE(holder.send("GET /AllClients HTTP/1.1\r\n\r\n"));
    EXPECT_NE("", holder.readReply(5000));
    HttpTestClient second(httpPort, "127.0.0.2");
    second.send("GET /AllClients HTTP/1.1\r\n\r\n");
    bool closed = false;
    EXPECT_EQ("", second.readUntilClosed(5000, &closed));
    EXPECT_TRUE(closed);
    HttpTestClient other(httpPort);
    ASSERT_TRUE(other.send("GET /AllClients HTTP/1.1\r\n\r\n"));
    EXPECT_NE("", other.readReply(5000));
    PaymentTestDatabase::drop(kDatabase);
}

TEST(CorvexStartup, TheGameServerPortTakesOnlyTheListedAddresses)
{
    ASSERT_TRUE(PaymentTestDatabase::create(kDatabase));
    const std::string anyAddress = ": connections are taken from any address.\n";
    const struct {
        const char* what;
        const char* validHost;  // the member's JSON value; null: no member
        bool starts;
        bool taken;
    } cases[] = {
        {"no list", nullptr, true, true},
        {"listed", "[\"127.0.0.1\"]", true, true},
        {"not listed", "[\"10.0.0.7\"]", true, false},
        {"not an address", "[\"localhost\"]", false, false},
        {"not a list", "\"127.0.0.1\"", false, false},
    };
    // A list of addresses other than the peer's still lets the program start, but the connection
    // gets no login answer. An entry that is a host name rather than an address, or a value that
    // is not a list, ends startup with a format error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t tcpPort = pickFreePort();
        std::string config = configText(pickFreePort(), tcpPort, kHandlers);
        if (c.validHost != nullptr) {
            const std::string server = "\"ServerConfig\": {";
            // ValidHost becomes the first member of ServerConfig.
            config.insert(config.find(server) + server.size(), std::string("\"ValidHost\": ") + c.validHost + ", ");
        }
        ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", config}});
        ASSERT_TRUE(program.start());
        if (!c.starts) {
            EXPECT_EQ(255, program.waitForExit(10000));
            EXPECT_NE(std::string::npos,
                      program.untimedOutput().find("[ERROR][Corvex] Config format error: ServerConfig.ValidHost"))
                << program.output();
            continue;
        }
        ASSERT_TRUE(program.waitForOutput("Startup ok.", 15000)) << program.output();
        // The "taken from any address" line appears exactly when no list is configured.
        EXPECT_EQ(c.validHost == nullptr, program.untimedOutput().find(anyAddress) != std::string::npos);
        GameServerPeer peer;
        ASSERT_TRUE(peer.connect(tcpPort));
        ASSERT_TRUE(peer.sendFrame(loginFrame(5)));
        EXPECT_EQ(c.taken, peer.receiveFrame(3000).has_value());
    }
    PaymentTestDatabase::drop(kDatabase);
}

TEST_F(CorvexTest, AGameServerThatDoesNotLogInIsClosedAfterThirtySeconds)
{
    // idle never sends anything, malformed sends a login of the wrong size, and loggedIn completes
    // a login as server 3.
    GameServerPeer idle, malformed, loggedIn;
    ASSERT_TRUE(idle.connect(mTcpPort));
    ASSERT_TRUE(malformed.connect(mTcpPort));
    // A login of the wrong length does not count.
    ASSERT_TRUE(malformed.sendFrame(loginFrame(9) + "x"));
    login(loggedIn, 3);
    const auto started = std::chrono::steady_clock::now();
    // The idle connection must be closed within 40 s, but not before 25 s have passed. That leaves
    // a margin below the thirty seconds named in the test.
    EXPECT_TRUE(idle.isClosed(40000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
    // Checked after the idle one, so by then the malformed connection has had the same time to be
    // closed.
    EXPECT_TRUE(malformed.isClosed(5000));
    EXPECT_FALSE(loggedIn.isClosed(500));
    // Only the logged-in connection counts as a game server.
    EXPECT_EQ("{\"Client\":[3]}\n", replyBody(get("/AllClients")));
}

TEST_F(CorvexTest, LoginAnswersProductsOnceAndRefusesASecondConnection)
{
    // Both lines are written at startup, so they are already in the output when the fixture hands
    // over the program.
    EXPECT_NE(std::string::npos, mProgram->untimedOutput().find("[ LOG ][Corvex] Found pay system PT_Oppo.\n"));
    EXPECT_NE(std::string::npos, mProgram->untimedOutput().find("[ LOG ][Corvex] Start PayType Num : 2\n"));

    GameServerPeer first;
    // The expected login answer: byte 1, int32 1, int32 3, then one entry per product.
    std::string expected("\x01", 1);
    putInt32(expected, 1);
    putInt32(expected, 3);
    // Ascending pay type, then product IDs in byte order.
    for (auto p :
         {std::make_tuple(kOppo, std::string("gold_300"), 3000), std::make_tuple(kOppo, std::string("gold_60"), 600),
          std::make_tuple(kVivo, std::string("v1"), 100)}) {
        // Each entry is the pay-type byte, the int32 ID length, an int32 0, the int32 price, and
        // the ID bytes. gold_300 comes before gold_60 because '3' sorts before '6'.
        expected += static_cast<char>(std::get<0>(p));
        putInt32(expected, static_cast<int32_t>(std::get<1>(p).size()));
        putInt32(expected, 0);
        putInt32(expected, std::get<2>(p));
        expected += std::get<1>(p);
    }
    EXPECT_EQ(expected, login(first, 3));

    // A second login as server 3, made while the first connection is still open, gets the shorter
    // answer: byte 1, int32 2, int32 0, and no product entries.
    GameServerPeer second;
    std::string refused("\x01", 1);
    putInt32(refused, 2);
    putInt32(refused, 0);
    EXPECT_EQ(refused, login(second, 3));

    // A malformed login (6 bytes) is dropped: no answer, not logged in.
    GameServerPeer third;
    ASSERT_TRUE(third.connect(mTcpPort));
    ASSERT_TRUE(third.sendFrame(loginFrame(9) + "x"));
    EXPECT_FALSE(third.receiveFrame(300).has_value());
    EXPECT_EQ("{\"Client\":[3]}\n", replyBody(get("/AllClients")));
}

TEST_F(CorvexTest, OrderSerialsOverTcpAndTheWebAndTheForbiddenList)
{
    GameServerPeer peer;
    login(peer, 3);
    std::string serial = orderSerial(peer, kOppo, "gold_60");
    EXPECT_FALSE(serial.empty());
    // The TCP request has stored an orders row holding the server, account, name and product under
    // the returned serial.
    TestDatabase::RawSession session(kDatabase);
    auto rows =
        session.query("SELECT ServerID, Account, Name, ProductID FROM orders WHERE CooOrderSerial = '" + serial + "'");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"3", "acc", "role", "gold_60"}), rows[0]);

    // Over HTTP, itype picks the channel by its callback path, and the reply body is nothing but
    // the new serial.
    std::string web = get("/GenOrderSerial?itype=/oppo&account=webacc&name=webrole&serverid=4&productid=gold_300");
    EXPECT_EQ("HTTP/1.0 200 OK", statusLine(web)) << web;
    std::string webSerial = replyBody(web);
    rows = session.query("SELECT ServerID, Account, ProductID FROM orders WHERE CooOrderSerial = '" + webSerial + "'");
    ASSERT_EQ(1u, rows.size()) << web;
    EXPECT_EQ((std::vector<std::string>{"4", "webacc", "gold_300"}), rows[0]);

    // An unknown itype is released unanswered.
    bool closed = false;
    // An itype matching no callback gets no reply at all; the connection is closed and the name is
    // logged.
    HttpTestClient unknown(mHttpPort);
    unknown.send("GET /GenOrderSerial?itype=/nothing HTTP/1.0\r\n\r\n");
    EXPECT_EQ("", unknown.readUntilClosed(3000, &closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(mProgram->waitForOutput("Unknown pay system /nothing.", 2000));

    // The first line is a header, and each later line names a channel. The name of no configured
    // channel does not stop the reload. The program notices the changed file and logs the reload
    // before the new list applies.
    mProgram->writeFile("forbidden.txt", "PayType\nPT_Vivo\nPT_NoSuchThing\n");
    ASSERT_TRUE(mProgram->waitForOutput("Reloading forbidden lists", 5000));
    ASSERT_TRUE(peer.sendFrame(orderSerialFrame(kVivo, "acc", "role", "v1")));
    // A request for the forbidden pay type gets no answer, only a log line with its number, while
    // PT_Oppo requests are still served.
    EXPECT_FALSE(peer.receiveFrame(500).has_value());
    EXPECT_TRUE(mProgram->waitForOutput("Forbidden type: 26", 2000));
    EXPECT_FALSE(orderSerial(peer, kOppo, "gold_60").empty()) << "other pay types are still served";
}

TEST_F(CorvexTest, AForbiddenListThatCannotBeReadKeepsTheListInForce)
{
    GameServerPeer peer;
    login(peer, 3);
    mProgram->writeFile("forbidden.txt", "PayType\nPT_Vivo\n");
    ASSERT_TRUE(mProgram->waitForOutput("Reloading forbidden lists", 5000));
    // A directory in the file's place: it can be examined but not read. Its
    // time differs from the file's by a second at least.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Swapping the file for a directory makes the reload attempt fail while leaving something in
    // the file's place.
    const std::string path = mProgram->workDir() + "/forbidden.txt";
    ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
    // The failed reload is logged, and the earlier list naming PT_Vivo stays in force.
    ASSERT_TRUE(mProgram->waitForOutput(
        "[ERROR][Corvex] Reloading forbidden lists failed, the current list stays: forbidden.txt: Is a directory",
        5000))
        << mProgram->output();
    // Still running, still refusing the listed pay type.
    ASSERT_TRUE(peer.sendFrame(orderSerialFrame(kVivo, "acc", "role", "v1")));
    EXPECT_FALSE(peer.receiveFrame(500).has_value());
    EXPECT_TRUE(mProgram->waitForOutput("Forbidden type: 26", 2000));
    EXPECT_FALSE(orderSerial(peer, kOppo, "gold_60").empty());
    ::rmdir(path.c_str());
}

TEST_F(CorvexTest, NotificationIsStoredDeliveredAcknowledgedAndRecorded)
{
    GameServerPeer peer;
    login(peer, 3);
    Delivery d = deliverOne(peer, "SN-1");
    EXPECT_EQ(1, d.result);
    EXPECT_EQ(kOppo, d.payType);
    EXPECT_EQ("acc", d.account);
    EXPECT_EQ("role", d.name);
    EXPECT_EQ("gold_60", d.product);
    EXPECT_EQ(600, d.money);
    ASSERT_FALSE(d.transactionID.empty());
    // Finished stays 0 after delivery: the row is stored and delivered, but not yet acknowledged.
    EXPECT_EQ("0", unhandled("Finished", d.transactionID));

    // The channel's retry of the same payment is answered as stored and never delivered twice.
    EXPECT_EQ(kSuccessText, replyBody(notify(d.serial, "6", "SN-1")));
    EXPECT_FALSE(peer.receiveFrame(500).has_value());

    // An acknowledgement with result 1 for this transaction. The program writes Finished = 1 after
    // the frame arrives, hence the polling.
    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 1, d.transactionID)));
    EXPECT_TRUE(waitForUnhandled("Finished", d.transactionID, "1"));

    // With the payment confirmed, the query for unfinished orders of acc and role returns nothing.
    ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
    EXPECT_FALSE(peer.receiveFrame(700).has_value()) << "nothing is left to deliver";
}

TEST_F(CorvexTest, AccountsAndNamesTravelAsBytes)
{
    GameServerPeer peer;
    login(peer, 3);
    struct Case {
        std::string account, name;
    } cases[] = {
        {"\xBD\xC7\xC9\xAB", "\xD3\xA2\xD0\xDB"},  // GBK
        {"player@x", "Hero\xF0\x9F\x98\x80"},      // 4-byte UTF-8
    };
    // Each delivery gets its own channel serial number.
    int n = 0;
    for (const Case& c : cases) {
        Delivery d = deliverOne(peer, "SN-B" + std::to_string(n++), c.account, c.name);
        EXPECT_EQ(c.account, d.account);
        EXPECT_EQ(c.name, d.name);
    }
}

TEST_F(CorvexTest, KeptPaymentIsNotResentUntilItsServerReconnects)
{
    // Declared outside the block so the delivery outlives the peer, which disconnects when the
    // block ends.
    Delivery d;
    {
        GameServerPeer peer;
        login(peer, 3);
        d = deliverOne(peer, "SN-2");
        ASSERT_FALSE(d.transactionID.empty());

        // While kept, the unfinished-order road does not deliver it again.
        ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
        EXPECT_FALSE(peer.receiveFrame(700).has_value());

        // A confirmation from another game server's connection is ignored.
        GameServerPeer other;
        // A second game server, 4, acknowledges server 3's payment. The ack changes nothing:
        // Finished stays 0 and the payment is still held for server 3.
        login(other, 4);
        ASSERT_TRUE(other.sendFrame(ackFrame(kOppo, 1, d.transactionID)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ("0", unhandled("Finished", d.transactionID));
        ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
        EXPECT_FALSE(peer.receiveFrame(500).has_value()) << "still kept for server 3";
    }

    // Server 3 went away before confirming: after it comes back, the payment
    // is delivered again and its confirmation is recorded.
    GameServerPeer again;
    // Waits up to about 2 s for the program to notice that server 3 went away. Otherwise the new
    // login as server 3 would be refused as a second connection.
    for (int i = 0; i < 100; ++i) {
        if (replyBody(get("/AllClients")) == "{\"Client\":[]}\n") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    login(again, 3);
    // Only the unfinished-order query, sent after reconnecting, brings the kept payment again. Its
    // acknowledgement is then recorded.
    ASSERT_TRUE(again.sendFrame(unfinishedFrame("acc", "role")));
    std::optional<std::string> frame = again.receiveFrame(5000);
    ASSERT_TRUE(frame.has_value());
    Delivery redelivered = parseDelivery(*frame);
    EXPECT_EQ(d.transactionID, redelivered.transactionID);
    EXPECT_EQ(600, redelivered.money);
    ASSERT_TRUE(again.sendFrame(ackFrame(kOppo, 1, d.transactionID)));
    EXPECT_TRUE(waitForUnhandled("Finished", d.transactionID, "1"));
}

TEST_F(CorvexTest, ConfirmedPaymentIsNotResentWhileItsRecordIsPending)
{
    GameServerPeer peer;
    login(peer, 3);
    Delivery d = deliverOne(peer, "SN-3");
    ASSERT_FALSE(d.transactionID.empty());

    // Another session holds the row, so the record of the confirmation waits
    // while a second worker reads the row as still undelivered.
    TestDatabase::RawSession locker(kDatabase);
    ASSERT_TRUE(locker.run("start transaction"));
    ASSERT_EQ(
        1u, locker.query("select ID from unhandled where TransactionID = '" + d.transactionID + "' for update").size());
    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 1, d.transactionID)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
    // The acknowledged payment must not be redelivered while its record is blocked. After the
    // commit, the blocked update goes through.
    EXPECT_FALSE(peer.receiveFrame(800).has_value()) << "a confirmed payment was delivered again";
    ASSERT_TRUE(locker.run("commit"));
    EXPECT_TRUE(waitForUnhandled("Finished", d.transactionID, "1"));
}

TEST_F(CorvexTest, PaymentNotCreditedByItsServerIsNotRecorded)
{
    GameServerPeer peer;
    login(peer, 3);
    Delivery d = deliverOne(peer, "SN-4");
    ASSERT_FALSE(d.transactionID.empty());
    // Result 0 means the server did not credit the payment. Finished stays 0, and the payment is
    // no longer waited on, so the next unfinished query delivers it again.
    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 0, d.transactionID)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ("0", unhandled("Finished", d.transactionID));
    // No longer awaited, still undelivered: the next query delivers it again.
    ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
    std::optional<std::string> frame = peer.receiveFrame(5000);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(d.transactionID, parseDelivery(*frame).transactionID);
}

TEST_F(CorvexTest, KickClientAndAllClients)
{
    // Content-Length 14 is the 13 bytes of the JSON object plus its newline.
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\n{\"Client\":[]}\n", get("/AllClients"));

    GameServerPeer peer;
    login(peer, 7);
    EXPECT_EQ("{\"Client\":[7]}\n", replyBody(get("/AllClients")));

    // The kick signature is the lowercase MD5 hex of the decimal server ID followed by the kick
    // key. The uppercase form of the same digits gets 403, so case matters. A valid signature for
    // server 8, which is not connected, gets 404. Neither touches server 7's connection; only the
    // correct request answers OK and closes it.
    std::string sign = md5Hex(std::string("7") + kKickKey);
    std::string upper = sign;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ("HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n", get("/KickClient?sid=7&sign=" + upper));
    EXPECT_EQ("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n",
              get("/KickClient?sid=8&sign=" + md5Hex(std::string("8") + kKickKey)));
    EXPECT_FALSE(peer.isClosed(100));
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", get("/KickClient?sid=7&sign=" + sign));
    EXPECT_TRUE(peer.isClosed(3000));
}

TEST_F(CorvexTest, OutsideTextIsLoggedAsDataAndCut)
{
    // A POST body carrying CR LF followed by text shaped like a log line. It must appear in the
    // log escaped as \r\n on the content line, never as a line of its own.
    const std::string forged = "[2026-12-14 00:00:00][ERROR][Corvex] FORGED LINE";
    const std::string body = "a=1\r\n" + forged;
    HttpTestClient::exchange(mHttpPort, "POST /oppo HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\n\r\n" + body);
    // A parameter that decodes to CR LF reaches the signing-string line.
    get("/oppo?extend=x%0D%0A[2026-12-14%2000:00:00]FORGED2");
    const std::string large(1024 * 1024, 'z');
    // A 1 MiB body is logged only up to Engine::kMaxLoggedText bytes. The rest is replaced by a
    // count of the bytes left out, which is the body size minus that limit.
    HttpTestClient::exchange(
        mHttpPort, "POST /oppo HTTP/1.0\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large,
        10000);
    // The large request is sent last, so seeing its cut marker first means the earlier lines have
    // had time to appear too.
    ASSERT_TRUE(mProgram->waitForOutput("bytes left out)", 5000)) << mProgram->output().substr(0, 2000);
    ASSERT_TRUE(mProgram->waitForOutput("FORGED2", 5000));

    const std::string out = mProgram->output();
    EXPECT_EQ(std::string::npos, out.find("\n" + forged)) << "a body started a line of its own";
    EXPECT_EQ(std::string::npos, out.find("\n[2026-12-14 00:00:00]")) << "a parameter started a line of its own";
    EXPECT_NE(std::string::npos, out.find("content ::::a=1\\r\\n" + forged + "\n"));
    // The escaped value is followed by an ampersand, so it sits inside the signing string with
    // another field after it.
    EXPECT_NE(std::string::npos, out.find("extend=x\\r\\n[2026-12-14 00:00:00]FORGED2&"));
    const std::string cut = "content ::::" + std::string(Engine::kMaxLoggedText, 'z') + "...(" +
                            std::to_string(large.size() - Engine::kMaxLoggedText) + " bytes left out)\n";
    EXPECT_NE(std::string::npos, out.find(cut));
    // After all three requests the whole log is still under 64 KiB.
    EXPECT_LT(out.size(), 64u * 1024) << "a 1 MiB body flooded the log";
}

TEST_F(CorvexTest, AnOrderSerialIsCreditedOnceHoweverTheChannelResignsIt)
{
    // One order serial, made over HTTP for server 3, is notified four times: once plainly, then
    // with a new channel serial number, then with the first serial number and a new timestamp,
    // then with a new serial number and amount 30. Every send is answered as success, yet only one
    // unhandled row exists.
    const std::string serial =
        replyBody(get("/GenOrderSerial?itype=/oppo&account=acc&name=role&serverid=3&productid=gold_60"));
    ASSERT_FALSE(serial.empty());
    const struct {
        const char* serialNumber;
        const char* timestamp;
        const char* amount;
    } sends[] = {{"SN-A", "1700000000", "6"},
                 {"SN-B", "1700000000", "6"},
                 {"SN-A", "1700000099", "6"},
                 {"SN-C", "1700000000", "30"}};
    for (const auto& send : sends) {
        EXPECT_EQ(kSuccessText, replyBody(notify(serial, send.amount, send.serialNumber, send.timestamp)))
            << send.serialNumber;
    }
    TestDatabase::RawSession session(kDatabase);
    EXPECT_EQ(1u, session.query("SELECT ID FROM unhandled WHERE OrderSerial = '" + serial + "'").size());

    // The server logs in only after every notification, so the payment reaches it through the
    // unfinished-order query.
    GameServerPeer peer;
    login(peer, 3);
    ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
    std::optional<std::string> frame = peer.receiveFrame(5000);
    ASSERT_TRUE(frame.has_value());
    // On the shared protocol the transaction ID is timestamp, order serial, channel serial number
    // and money, joined by colons. It comes from the first send, the only one stored.
    EXPECT_EQ("1700000000:" + serial + ":SN-A:600", parseDelivery(*frame).transactionID);
    EXPECT_FALSE(peer.receiveFrame(700).has_value()) << "the order was delivered twice";
}

// A payment stored while its game server was away reaches it with the
// channel's next repeat, without the game server asking for unfinished
// orders; while it awaits its acknowledgement, and after, a repeat delivers
// nothing more.
TEST_F(CorvexTest, ARepeatDeliversItsStoredPaymentUntilItIsAcknowledged)
{
    const std::string serial =
        replyBody(get("/GenOrderSerial?itype=/oppo&account=acc&name=role&serverid=3&productid=gold_60"));
    ASSERT_FALSE(serial.empty());
    // The transaction ID the first notification will be stored under, built by the same rule.
    const std::string transactionID = "1700000000:" + serial + ":SN-R:600";
    EXPECT_EQ(kSuccessText, replyBody(notify(serial, "6", "SN-R")));
    // Stored while server 3 is away, not yet delivered.
    EXPECT_EQ("0", unhandled("Finished", transactionID));

    GameServerPeer peer;
    login(peer, 3);
    // Logging in alone brings nothing. The channel's repeat of the notification is what delivers
    // the stored payment.
    EXPECT_FALSE(peer.receiveFrame(300).has_value());
    EXPECT_EQ(kSuccessText, replyBody(notify(serial, "6", "SN-R")));
    expectDelivered(peer, kOppo, 600, serial, transactionID);
    // A repeat while the payment awaits its acknowledgement delivers nothing.
    EXPECT_EQ(kSuccessText, replyBody(notify(serial, "6", "SN-R")));
    EXPECT_FALSE(peer.receiveFrame(500).has_value()) << "delivered again while awaiting its acknowledgement";

    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 1, transactionID)));
    EXPECT_TRUE(waitForUnhandled("Finished", transactionID, "1"));
    // A repeat after the acknowledgement is recorded delivers nothing either, and no second row
    // appears.
    EXPECT_EQ(kSuccessText, replyBody(notify(serial, "6", "SN-R")));
    EXPECT_FALSE(peer.receiveFrame(700).has_value()) << "delivered again after its acknowledgement";
    TestDatabase::RawSession session(kDatabase);
    EXPECT_EQ(1u, session.query("SELECT ID FROM unhandled WHERE OrderSerial = '" + serial + "'").size());
}

TEST_F(CorvexTest, AFailedPaymentIsAnsweredButNotCredited)
{
    const std::string serial =
        replyBody(get("/GenOrderSerial?itype=/oppo&account=acc&name=role&serverid=3&productid=gold_60"));
    ASSERT_FALSE(serial.empty());
    // A notification with result 1 is still answered as success, but it is only logged and no
    // unhandled row is written.
    EXPECT_EQ(kSuccessText, replyBody(notify(serial, "6", "SN-F", "1700000000", "1")));
    EXPECT_TRUE(mProgram->waitForOutput("Order " + serial + " not credited: the channel reports result 1", 2000));
    TestDatabase::RawSession session(kDatabase);
    EXPECT_EQ(0u, session.query("SELECT ID FROM unhandled").size());
    // The same order paid afterwards is still credited.
    EXPECT_EQ(kSuccessText, replyBody(notify(serial, "6", "SN-F")));
    EXPECT_EQ(1u, session.query("SELECT ID FROM unhandled WHERE OrderSerial = '" + serial + "'").size());
}

TEST_F(CorvexTest, AConfirmationThatFailsIsNotDeliveredAgainAfterTheHoldBack)
{
    GameServerPeer peer;
    login(peer, 3);
    Delivery d = deliverOne(peer, "SN-5");
    ASSERT_FALSE(d.transactionID.empty());

    TestDatabase::RawSession session(kDatabase);
    // The trigger makes every UPDATE on unhandled fail with SQLSTATE 45000. Recording the
    // confirmation therefore fails, and the program logs that it was not recorded.
    ASSERT_TRUE(session.run("create trigger refuseUpdates before update on unhandled for each row "
                            "signal sqlstate '45000' set message_text = 'refused by the test'"));
    ASSERT_TRUE(peer.sendFrame(ackFrame(kOppo, 1, d.transactionID)));
    ASSERT_TRUE(mProgram->waitForOutput("Delivery confirmation of payment " + d.transactionID + " not recorded", 5000));
    // Past the hold-back that follows a recorded confirmation.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    ASSERT_TRUE(peer.sendFrame(unfinishedFrame("acc", "role")));
    // Even after the six-second wait, the unfinished-order query must not hand the confirmed
    // payment out again.
    EXPECT_FALSE(peer.receiveFrame(800).has_value()) << "a confirmed payment was delivered again";

    // Without the trigger, a later attempt writes Finished = 1. The two waits back to back allow
    // about ten seconds for it.
    ASSERT_TRUE(session.run("drop trigger refuseUpdates"));
    // The next attempt comes after a pause that has grown to at most 5 s.
    EXPECT_TRUE(waitForUnhandled("Finished", d.transactionID, "1") ||
                waitForUnhandled("Finished", d.transactionID, "1"));
}

// The same fixture and helpers, with Handlers replaced by one PT_BaiDu and one PT_Mi channel, each
// signing by its own rules.
class CorvexOwnRulesTest : public CorvexTest {
protected:
    std::string handlers() const override { return kOwnRuleHandlers; }
};

// BaiDu: fields in the query, a Base64 JSON Content, a signed GBK reply that
// goes out once the payment is stored.
TEST_F(CorvexOwnRulesTest, BaiDuPaymentIsStoredDeliveredAndAnsweredInGbk)
{
    GameServerPeer peer;
    login(peer, 3);
    std::string serial = orderSerial(peer, kBaiDu, "gold_60");
    ASSERT_FALSE(serial.empty());
    // Content is the Base64 of a JSON object with OrderMoney "6.00", which is delivered as money
    // 600.
    std::string content = base64("{\"OrderMoney\":\"6.00\",\"MerchandiseName\":\"gold_60\",\"OrderStatus\":1}");
    // The signed text is AppID, the channel's order serial, the order serial, then Content in its
    // Base64 form, before any percent-encoding. The sign is the MD5 hex of this text followed by
    // the secret key.
    std::string text = std::string(kBaiDuAppID) + "BD-1" + serial + content;
    // The order serial and Content are percent-encoded because Base64 output can contain '+', '/'
    // and '='.
    auto query = [&](const std::string& sign) {
        return "/baidu?AppID=" + std::string(kBaiDuAppID) +
               "&OrderSerial=BD-1&CooperatorOrderSerial=" + percentEncode(serial) +
               "&Content=" + percentEncode(content) + "&Sign=" + sign;
    };
    // The expected reply is JSON with the result code and a message. Its Sign is the MD5 hex of
    // the AppID, the decimal code and the secret key, and its Content is empty.
    auto reply = [](int code, const std::string& message) {
        return std::string("{\"AppID\":\"") + kBaiDuAppID + "\",\"ResultCode\":" + std::to_string(code) +
               ",\"ResultMsg\":\"" + message + "\",\"Sign\":\"" +
               md5Hex(kBaiDuAppID + std::to_string(code) + kBaiDuKey) + "\",\"Content\":\"\"}";
    };

    // A sign over the wrong text gets code 3 with its GBK message, and nothing is delivered.
    EXPECT_EQ(reply(3, "Sign\xCE\xDE\xD0\xA7"), replyBody(get(query(md5Hex(text + "wrong")))));
    EXPECT_FALSE(peer.receiveFrame(300).has_value());

    // A correct sign gets code 1 and the delivery. On this channel the transaction ID begins with
    // 1 rather than a time.
    EXPECT_EQ(reply(1, "\xB3\xC9\xB9\xA6"), replyBody(get(query(md5Hex(text + kBaiDuKey)))));
    expectDelivered(peer, kBaiDu, 600, serial, "1:" + serial + ":BD-1:600");
}

// Mi: sorted fields signed with HMAC-SHA1, answered with an error code.
TEST_F(CorvexOwnRulesTest, MiPaymentIsStoredDeliveredAndAnsweredWithItsCode)
{
    GameServerPeer peer;
    login(peer, 3);
    std::string serial = orderSerial(peer, kMi, "gold_60");
    ASSERT_FALSE(serial.empty());
    // Every field the notification carries. payTime is changed below to make a re-signed repeat.
    std::map<std::string, std::string> p = {{"appId", kMiAppId},
                                            {"cpOrderId", serial},
                                            {"cpUserInfo", "info"},
                                            {"orderId", "MI-1"},
                                            {"orderStatus", "TRADE_SUCCESS"},
                                            {"payFee", "600"},
                                            {"payTime", "2026-12-14 10:00:00"},
                                            {"productCode", "gold_60"},
                                            {"productCount", "1"},
                                            {"productName", "gold"},
                                            {"uid", "u9"}};
    // The fields in name order joined as name=value pairs, signed under key.
    auto notify = [&](const std::string& key) {
        // Works on a copy, so the signature is not carried into p, and the later change to p's
        // payTime is picked up by the next call.
        std::map<std::string, std::string> fields = p;
        std::string text;
        for (const auto& e : fields) {
            text += (text.empty() ? "" : "&") + e.first + "=" + e.second;
        }
        // The HMAC-SHA1 hex of the sorted name=value pairs under the given key, sent as the
        // signature field.
        fields["signature"] = hmacSha1Hex(text, key);
        return replyBody(get("/mi?" + formOf(fields)));
    };

    // A wrong key gets errcode 1525 and no delivery. The right key gets 200 and the delivery,
    // whose transaction ID starts with payTime.
    EXPECT_EQ("{\"errcode\":1525}", notify("wrong-key"));
    EXPECT_FALSE(peer.receiveFrame(300).has_value());

    EXPECT_EQ("{\"errcode\":200}", notify(kMiKey));
    expectDelivered(peer, kMi, 600, serial, "2026-12-14 10:00:00:" + serial + ":MI-1:600");

    // The same order re-signed with another time is a repeat: answered, never paid twice.
    p["payTime"] = "2026-12-14 10:05:00";
    // The same order re-signed with a later payTime is treated as a repeat: it is answered with
    // 200, nothing is delivered, and there is still one row.
    EXPECT_EQ("{\"errcode\":200}", notify(kMiKey));
    EXPECT_FALSE(peer.receiveFrame(700).has_value()) << "the order was delivered twice";
    TestDatabase::RawSession session(kDatabase);
    EXPECT_EQ(1u, session.query("SELECT ID FROM unhandled WHERE OrderSerial = '" + serial + "'").size());
}

// A request released without an answer closes its keep-alive connection at
// once: the caller does not wait for the 60 s request time-out, and no later
// answer on the connection can be taken for this one's.
TEST_F(CorvexTest, AKeepAliveCallerReleasedWithoutAnAnswerSeesTheCloseAtOnce)
{
    // An unknown callback path and an unknown itype are both released without an answer.
    struct Case {
        const char* target;
        const char* line;
    };
    const Case cases[] = {
        {"/nothere", "Unknown pay system /nothere."},
        {"/GenOrderSerial?itype=/nothing&account=acc&name=role&serverid=3&productid=gold_60",
         "Unknown pay system /nothing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpTestClient client(mHttpPort);
        // HTTP/1.1 with a Host header, so the connection would otherwise stay open for another
        // request.
        ASSERT_TRUE(client.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: corvex\r\n\r\n"));
        bool closed = false;
        // No bytes arrive, and the close must be seen within 5 s. The log names the unknown pay
        // system.
        EXPECT_EQ("", client.readUntilClosed(5000, &closed));
        EXPECT_TRUE(closed) << "the connection waited for a next request";
        EXPECT_TRUE(mProgram->waitForOutput(c.line, 2000));
    }
}

}  // namespace
