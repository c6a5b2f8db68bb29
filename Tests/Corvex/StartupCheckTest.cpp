// The built Corvex program started on configurations with the faults an
// operator makes: each must end the start-up with a line naming its key, or
// be named in the warning of keys nobody reads; and a port that is taken
// must say which and why.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "GameServerPeer.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"

namespace {

// Name of the payment database the fixture creates before each test and drops after it; goodConfig
// points the program at it, and it appears in the expected database error line.
const char* const kDatabase = "corvex_startup";
// Start of the single line that lists unread keys; the expectations append full dotted key paths,
// comma-separated, after it.
const char* const kUnread = "[ERROR][Corvex] Keys of cx.json that Corvex does not read (misspelt?): ";

Json::Value product(const char* id, int price)
{
    Json::Value p;
    p["ProductID"] = id;
    p["Price"] = price;
    return p;
}

// A configuration that starts cleanly, with channels of several families: the
// shared callback protocol, one that reads either of two key sets by its
// Debug flag, one with settings of its own, and a store channel that takes
// purchase records and has no callback path.
Json::Value goodConfig(uint16_t httpPort, uint16_t tcpPort)
{
    // Host, port, user and password come from the shared test database settings; only the database
    // name belongs to this file.
    TestDatabase::Settings db = TestDatabase::settings();
    Json::Value root;
    Json::Value& server = root["ServerConfig"];
    server["MaxClients"] = 10;
    // The ports come from the caller so that each run listens on ports just found free.
    server["ServicePort"] = tcpPort;
    server["KickClientKey"] = "startup-kick-key";
    server["ValidHost"].append("127.0.0.1");
    server["Http"]["Hostport"] = httpPort;
    server["Http"]["GenOrderSerialUrl"] = "/GenOrderSerial";
    server["Http"]["MaxConnections"] = 64;
    server["Database"]["Hostname"] = db.host;
    server["Database"]["Hostport"] = db.port;
    server["Database"]["Username"] = db.user;
    server["Database"]["Password"] = db.password;
    server["Database"]["Database"] = kDatabase;

    Json::Value& oppo = root["Handlers"]["PT_Oppo"];
    oppo["Callback"] = "/oppo";
    oppo["WorkerNum"] = 1;
    oppo["OrderSerialFunction"] = "genOrderSerial";
    oppo["SecurityKey"] = "oppo-key";
    oppo["Products"].append(product("gold_60", 600));

    Json::Value& uc = root["Handlers"]["PT_UCAndroid"];
    uc["Callback"] = "/uc";
    uc["WorkerNum"] = 1;
    uc["Debug"] = false;
    // Every UC key is present twice, e.g. GameID = "live-GameID" and GameID_Debug = "test-GameID",
    // so both key sets are complete whichever one Debug selects.
    for (const char* key : {"GameID", "ApiKey", "CPID", "ServerID", "ChannelID"}) {
        uc[key] = std::string("live-") + key;
        uc[std::string(key) + "_Debug"] = std::string("test-") + key;
    }

    Json::Value& baidu = root["Handlers"]["PT_BaiDu"];
    baidu["Callback"] = "/baidu";
    baidu["WorkerNum"] = 1;
    baidu["AppID"] = "1234567";
    baidu["SecretKey"] = "baidu-key";
    baidu["AppKey"] = "baidu-app-key";

    // With the three sections above this makes four pay systems, the count the
    // every-pay-system-failed case expects in its message.
    Json::Value& store = root["Handlers"]["PT_AppStore"];
    store["WorkerNum"] = 1;
    store["OrderSerialFunction"] = "genOrderSerial";
    store["VerifyUrl"] = "http://127.0.0.1:9/verifyReceipt";
    store["VerifyUrl_Debug"] = "http://127.0.0.1:9/sandbox";
    store["VerifyTimeoutMs"] = 1000;
    store["Products"].append(product("gold_60", 600));
    return root;
}

// Moves a value to a new key the way an operator misspells one: the old key is then missing and
// the new one is a key Corvex does not read.
void rename(Json::Value& object, const char* from, const char* to)
{
    object[to] = object[from];
    object.removeMember(from);
}

class StartupCheckTest : public ::testing::Test {
protected:
    // ASSERT stops the test at once when the database cannot be created, since every start-up
    // connects to it; TearDown drops it so each test begins with a new one.
    void SetUp() override { ASSERT_TRUE(PaymentTestDatabase::create(kDatabase)); }
    void TearDown() override { PaymentTestDatabase::drop(kDatabase); }
};

TEST_F(StartupCheckTest, ConfigurationFaultsAreNamed)
{
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> change;
        // True means the run must print "Startup ok."; false means the program must exit with
        // status 255.
        bool starts;
        std::vector<std::string> lines;  // each must be in the output
    } cases[] = {
        {"a clean configuration", [](Json::Value&) {}, true, {}},
        {"HostPort for Hostport",
         [](Json::Value& c) { rename(c["ServerConfig"]["Http"], "Hostport", "HostPort"); },
         false,
         {"[ERROR][Corvex] ServerConfig.Http.Hostport is missing: set a port from 1 to 65535.\n",
          std::string(kUnread) + "ServerConfig.Http.HostPort\n"}},
        {"the game servers' port 0",
         [](Json::Value& c) { c["ServerConfig"]["ServicePort"] = 0; },
         false,
         {"[ERROR][Corvex] ServerConfig.ServicePort is 0: set a port from 1 to 65535.\n"}},
        {"the game servers' port missing",
         [](Json::Value& c) { c["ServerConfig"].removeMember("ServicePort"); },
         false,
         {"[ERROR][Corvex] ServerConfig.ServicePort is missing: set a port from 1 to 65535.\n"}},
        {"a port out of range",
         [](Json::Value& c) { c["ServerConfig"]["Http"]["Hostport"] = 70000; },
         false,
         {"[ERROR][Corvex] ServerConfig.Http.Hostport is 70000: set a port from 1 to 65535.\n"}},
        {"ValidHosts for ValidHost",
         [](Json::Value& c) { rename(c["ServerConfig"], "ValidHost", "ValidHosts"); },
         true,
         {std::string(kUnread) + "ServerConfig.ValidHosts\n"}},
        {"Calback in a channel's section",
         [](Json::Value& c) { rename(c["Handlers"]["PT_Oppo"], "Callback", "Calback"); },
         true,
         {"[ERROR][Corvex] Handlers.PT_Oppo has no Callback: its channel's notifications and web order serials "
          "reach no pay system.\n",
          std::string(kUnread) + "Handlers.PT_Oppo.Calback\n"}},
        {"a misspelt key the handler reads",
         [](Json::Value& c) { rename(c["Handlers"]["PT_Oppo"], "SecurityKey", "SecurityKy"); },
         true,
         {std::string(kUnread) + "Handlers.PT_Oppo.SecurityKy\n"}},
        {"a misspelt key of a handler that picks keys by Debug",
         [](Json::Value& c) { rename(c["Handlers"]["PT_UCAndroid"], "GameID", "GameId"); },
         true,
         {std::string(kUnread) + "Handlers.PT_UCAndroid.GameId\n"}},
        {"a misspelt product key and gold money outside its pay type",
         [](Json::Value& c) {
             // Products[0] is the gold_60 entry of goodConfig; Price becomes Prize and a GoldMoney
             // key is added, and both must appear in the one unread-keys line.
             Json::Value& p = c["Handlers"]["PT_Oppo"]["Products"][0];
             rename(p, "Price", "Prize");
             p["GoldMoney"] = 60;
         },
         true,
         {std::string(kUnread) + "Handlers.PT_Oppo.Products[0].GoldMoney, Handlers.PT_Oppo.Products[0].Prize\n"}},
        {"an unknown section name",
         [](Json::Value& c) { rename(c["Handlers"], "PT_BaiDu", "PT_Baidu"); },
         true,
         {"[ERROR][Corvex] Handlers.PT_Baidu: no pay type of this name; the section is left out.\n"}},
        {"no workers",
         [](Json::Value& c) { c["Handlers"]["PT_BaiDu"]["WorkerNum"] = 0; },
         true,
         {"[ERROR][Corvex] Handlers.PT_BaiDu.WorkerNum is 0: a pay system needs 1 worker or more; the pay type is "
          "left out.\n"}},
        {"WorkerNum missing",
         [](Json::Value& c) { c["Handlers"]["PT_BaiDu"].removeMember("WorkerNum"); },
         true,
         {"[ERROR][Corvex] Handlers.PT_BaiDu.WorkerNum is missing: a pay system needs 1 worker or more; the pay "
          "type is left out.\n"}},
        {"a wrong database password",
         [](Json::Value& c) { c["ServerConfig"]["Database"]["Password"] = "not-the-password"; },
         false,
         {"[ERROR][PaySystemWorker] Pay system PT_AppStore: payment database corvex_startup on ",
          "not connected: Access denied for user", "[ERROR][Corvex] Pay system PT_AppStore did not start",
          "[ LOG ][Corvex] Start PayType Num : 0\n[ERROR][Corvex] No pay system found.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New ports for every case, the second chosen to differ from the first, so a run collides
        // neither with the previous one nor with itself.
        const uint16_t httpPort = pickFreePort();
        Json::Value config = goodConfig(httpPort, pickFreePortOtherThan(httpPort));
        // Each case edits its own copy of the good configuration, so only its one fault is
        // present.
        c.change(config);
        // The configuration becomes the cx.json the program reads, placed in its working folder as
        // the "@" paths of the next test show.
        ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", config.toStyledString()}});
        ASSERT_TRUE(program.start());
        if (c.starts) {
            ASSERT_TRUE(program.waitForOutput("Startup ok.", 15000)) << program.output();
        } else {
            EXPECT_EQ(255, program.waitForExit(15000)) << program.output();
        }
        // The expected lines are checked after the wait, so both starting and failing cases are
        // also checked for what they printed.
        const std::string output = program.untimedOutput();
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::string::npos, output.find(line)) << line << "\n" << output;
        }
        // Only the faults of the case are named.
        if (c.lines.empty() || c.lines.back().find(kUnread) == std::string::npos) {
            EXPECT_EQ(std::string::npos, output.find(kUnread)) << output;
        }
    }
}

// A start-up that fails on cx.json or on every pay system says, next to the
// design's own line, which file (by its full path) and why, or how many pay
// systems were configured.
TEST_F(StartupCheckTest, FailedStartupsNameTheFileOrHowManyPaySystemsFailed)
{
    const uint16_t httpPort = pickFreePort();
    const uint16_t tcpPort = pickFreePortOtherThan(httpPort);
    Json::Value wrongPassword = goodConfig(httpPort, tcpPort);
    wrongPassword["ServerConfig"]["Database"]["Password"] = "not-the-password";
    Json::Value noHandlers = goodConfig(httpPort, tcpPort);
    // Handlers stays as an empty object rather than being removed, so the section exists but
    // configures nothing.
    noHandlers["Handlers"] = Json::Value(Json::objectValue);
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        // Lines that must follow each other in the output; "@" stands for the
        // program's working folder.
        std::string lines;
    } cases[] = {
        {"no cx.json",
         {},
         "[ERROR][Corvex] Load cx.json failed.\n[ERROR][Corvex] Cannot open the configuration file @/cx.json: No "
         "such file or directory.\n"},
        {"unparsable cx.json",
         {{"cx.json", "{ \"ServerConfig\": "}},
         "[ERROR][Corvex] The configuration file @/cx.json is not valid JSON; the lines and columns above are in "
         "it.\n"},
        {"cx.json not an object",
         {{"cx.json", "[1]"}},
         "[ERROR][Corvex] Config format error: the root is not an object.\n[ERROR][Corvex] The configuration file "
         "@/cx.json holds no JSON object.\n"},
        {"every pay system failed",
         {{"cx.json", wrongPassword.toStyledString()}},
         "[ERROR][Corvex] No pay system found.\n[ERROR][Corvex] Every pay system failed to start: 4 configured in "
         "Handlers, none started; the lines above give each cause.\n"},
        {"no pay system configured",
         {{"cx.json", noHandlers.toStyledString()}},
         "[ERROR][Corvex] No pay system found.\n[ERROR][Corvex] Handlers of cx.json configures no pay system.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty files map, as in the first case, starts the program with no cx.json at all.
        ProgramUnderTest program(CORVEX_BINARY, c.files);
        ASSERT_TRUE(program.start());
        EXPECT_EQ(255, program.waitForExit(15000)) << program.output();
        std::string lines = c.lines;
        // Only the first '@' is replaced by the program's working folder, which is enough since
        // each expected text holds at most one.
        const size_t at = lines.find('@');
        if (at != std::string::npos) {
            lines.replace(at, 1, program.workDir());
        }
        EXPECT_NE(std::string::npos, program.untimedOutput().find(lines)) << lines << "\n" << program.output();
    }
}

// Every worker starts a handler of its own; a key missing from the section is
// still told once per pay system.
TEST_F(StartupCheckTest, AMissingChannelKeyIsToldOncePerPaySystem)
{
    const uint16_t httpPort = pickFreePort();
    Json::Value config = goodConfig(httpPort, pickFreePortOtherThan(httpPort));
    // Several workers make several handlers read the same incomplete section; the counts below
    // must still be 1, not 3 and 2.
    config["Handlers"]["PT_Oppo"]["WorkerNum"] = 3;
    config["Handlers"]["PT_Oppo"].removeMember("SecurityKey");
    config["Handlers"]["PT_BaiDu"]["WorkerNum"] = 2;
    config["Handlers"]["PT_BaiDu"].removeMember("SecretKey");
    ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", config.toStyledString()}});
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(program.waitForOutput("Startup ok.", 15000)) << program.output();
    EXPECT_EQ(1u, program.countInOutput("[ERROR][Handler_Oppo] SecurityKey is missing or empty")) << program.output();
    EXPECT_EQ(1u, program.countInOutput("[ERROR][Handler_BaiDu] SecretKey is missing or empty")) << program.output();
}

// Listens on 127.0.0.1:port until it goes, so that nobody else can.
class TakenPort {
public:
    // The socket is opened in the initializer so the destructor can close it whether or not bind
    // and listen succeed.
    explicit TakenPort(uint16_t port) : mSocket(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // Short-circuit: bind is not tried on a failed socket and listen not after a failed bind;
        // any failure leaves mTaken false, which the test asserts against.
        mTaken = mSocket >= 0 && bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(mSocket, 1) == 0;
    }
    ~TakenPort()
    {
        // A negative descriptor means socket() failed and there is nothing to close.
        if (mSocket >= 0) {
            close(mSocket);
        }
    }
    // Copying is removed so two objects never close the same descriptor.
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    bool taken() const { return mTaken; }

private:
    int mSocket;
    bool mTaken = false;
};

TEST_F(StartupCheckTest, APortAlreadyTakenIsNamedWithTheSystemsReason)
{
    // One pass takes the HTTP port, the other the game servers' port, each on its own new pair of
    // ports.
    for (bool http : {true, false}) {
        SCOPED_TRACE(http ? "HTTP port" : "game servers' port");
        const uint16_t httpPort = pickFreePort();
        const uint16_t tcpPort = pickFreePortOtherThan(httpPort);
        const uint16_t taken = http ? httpPort : tcpPort;
        // The holder lives to the end of the loop body, so the port stays taken for the whole
        // program run and is freed before the next pass.
        TakenPort holder(taken);
        ASSERT_TRUE(holder.taken());
        ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", goodConfig(httpPort, tcpPort).toStyledString()}});
        ASSERT_TRUE(program.start());
        EXPECT_EQ(255, program.waitForExit(15000)) << program.output();
        const std::string output = program.untimedOutput();
        const std::string cause = std::string(http ? "[ERROR][HttpServer]" : "[ERROR][Network]") +
                                  " Listening on 0.0.0.0:" + std::to_string(taken) +
                                  " failed (bind): Address already in use\n";
        EXPECT_NE(std::string::npos, output.find(cause)) << output;
        // Besides the system's reason, the program's own line for the failed part must appear: one
        // for the HTTP server, or one naming the game-server port.
        EXPECT_NE(std::string::npos, output.find(http ? "[ERROR][Corvex] Http server faild.\n"
                                                      : "[ERROR][Corvex] Game-server service on port " +
                                                            std::to_string(taken) + " did not start.\n"))
            << output;
    }
}

}  // namespace
