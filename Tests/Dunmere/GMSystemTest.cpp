// The GM request road in process: a real HTTP server hands signed requests to
// GMSystem, whose workers record them in a private GM log database on the
// test MariaDB and run handlers registered by this test.
#include <gtest/gtest.h>

#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CaptureStdout.h"
#include "DunmereConfig.h"
#include "GMSystem.h"
#include "GMSystemHandler.h"
#include "GMTestRequest.h"
#include "HTTP/HttpRequestHandler.h"
#include "HTTP/HttpServer.h"
#include "HttpTestClient.h"
#include "JsonWriter.h"
#include "PaymentLinkProxy.h"
#include "PaymentTestDatabase.h"
#include "StringUtils.h"
#include "TestDatabase.h"

namespace {

using GMTestRequest::envelope;
using GMTestRequest::replyBody;

const char* const kDatabase = "gmcore_gmsystem";
const char* const kOtherDatabase = "gmcore_gmsystem_other";
const char* const kKey = "gm-test-key";

// Test actions in the unassigned range.
const GMAction kAnswerAction = static_cast<GMAction>(30);
const GMAction kFailAction = static_cast<GMAction>(31);
const GMAction kForwardAction = static_cast<GMAction>(32);

// Answers at once with the request's "Code" and "Echo".
class GMSystemHandler_TestAnswer : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem*) override
    {
        Json::Value data;
        Json::Reader().parse(request->mRequestData, data);
        sendToWeb(request, static_cast<GMResult>(data["Code"].asInt()), data["Echo"].asString());
        return true;
    }
};
GM_REGISTER_HANDLER(GMSystemHandler_TestAnswer, kAnswerAction);

// Fails, with the request's "Code" as its result when it has one.
class GMSystemHandler_TestFail : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem*) override
    {
        Json::Value data;
        Json::Reader().parse(request->mRequestData, data);
        if (data.isMember("Code")) {
            request->mResult = static_cast<GMResult>(data["Code"].asInt());
        }
        return false;
    }
};
GM_REGISTER_HANDLER(GMSystemHandler_TestFail, kFailAction);

// Queues a command for server 5.
class GMSystemHandler_TestForward : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem* target) override
    {
        GMData command;
        command.mAction = request->mAction;
        command.mServerID = 5;
        command.mSerialID = request->mSerialID;
        command.mJsonData = request->mRequestData;
        target->addDataToGS(command);
        return true;
    }
};
GM_REGISTER_HANDLER(GMSystemHandler_TestForward, kForwardAction);

class Intake : public Engine::HTTP::HttpRequestHandler {
public:
    explicit Intake(GMSystem& system) : mSystem(system) {}
    void onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request) override
    {
        mSystem.processCommandRequest(connection, request);
    }

private:
    GMSystem& mSystem;
};

std::string requestText(int action, const std::string& members = "", int operatorID = 7)
{
    return "{\"Action\": " + std::to_string(action) + ", \"OperatorID\": " + std::to_string(operatorID) + members + "}";
}

class GMSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PaymentTestDatabase::createFromScript(kDatabase, "gmlog"));
        char pattern[] = "/tmp/gmsystem-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
        ASSERT_NE(nullptr, getcwd(mSaved, sizeof(mSaved)));
        ASSERT_EQ(0, chdir(mFolder.c_str()));
        mProxy.reset(new PaymentLinkProxy(TestDatabase::settings().port));
        ASSERT_NE(0, mProxy->port());
        writeConfig(kKey, kDatabase, 3);
        ASSERT_TRUE(mConfig.loadConfig(0));
        ASSERT_TRUE(mSystem.startup(&mConfig));
        mServer.reset(new Engine::HTTP::HttpServer("127.0.0.1", "0", 2, &mIntake));
        mServer->run();
        mPort = mServer->getLocalPort();
    }

    void TearDown() override
    {
        if (mServer) {
            mServer->stop();
        }
        mSystem.shutdown();
        mServer.reset();
        mProxy.reset();
        ASSERT_EQ(0, chdir(mSaved));
        unlink((mFolder + "/dmr.json").c_str());
        rmdir(mFolder.c_str());
        PaymentTestDatabase::drop(kDatabase);
    }

    void writeConfig(const std::string& key, const std::string& database, int workers)
    {
        GMTestRequest::Settings settings;
        settings.key = key;
        settings.gmlogDatabase = database;
        settings.workers = workers;
        settings.gmlogPort = mProxy->port();
        std::ofstream("dmr.json", std::ios::trunc) << GMTestRequest::configText(settings);
    }

    std::string post(const std::string& body) { return GMTestRequest::post(mPort, body); }
    std::string ask(const std::string& data) { return replyBody(post(GMTestRequest::signedBody(data, kKey))); }

    // Rows of GMRecord, each as "OperatorID Action RequestData Result".
    std::vector<std::string> records(const char* database = kDatabase)
    {
        TestDatabase::RawSession session(database);
        std::vector<std::string> out;
        for (const auto& row : session.query("SELECT OperatorID, Action, RequestData, Result, LENGTH(SerialID) FROM "
                                             "GMRecord ORDER BY ID")) {
            out.push_back(row[0] + " " + row[1] + " " + row[2] + " " + row[3] + " " + row[4]);
        }
        return out;
    }

    // The open requests drain once every answer is out.
    bool waitForNoOpenRequest()
    {
        for (int i = 0; i < 500 && mSystem.getOpenRequestCount() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return mSystem.getOpenRequestCount() == 0;
    }

    std::string mFolder;
    char mSaved[4096] = ".";
    DunmereConfig mConfig;
    GMSystem mSystem;
    Intake mIntake{mSystem};
    std::unique_ptr<PaymentLinkProxy> mProxy;
    std::unique_ptr<Engine::HTTP::HttpServer> mServer;
    unsigned short mPort = 0;
};

TEST_F(GMSystemTest, EnvelopeOfEveryCodeByteForByte)
{
    const struct {
        int code;
        const char* text;
    } codes[] = {{0, "success"},
                 {2001, "No server found."},
                 {2002, "No handler found."},
                 {2003, "Request serial id error."},
                 {2004, "Database error."},
                 {2005, "Request error."},
                 {2006, "No Player found."},
                 {2007, "Sign error."},
                 {2008, "Not find data."},
                 {2009, "Action repeat."},
                 {-1, "Unknown error."},
                 {17, "Unknown error."}};
    for (const auto& c : codes) {
        const std::string reply = post(GMTestRequest::signedBody(
            requestText(30, ", \"Code\": " + std::to_string(c.code) + ", \"Echo\": \"[1,\\\"x\\\"]\""), kKey));
        const std::string expected = envelope("[1,\"x\"]", c.code, c.text);
        EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n\r\n" + expected,
                  reply)
            << c.code;
    }
}

TEST_F(GMSystemTest, RefusedAndFailedRequestsAreAnsweredWithTheirCode)
{
    const std::string longData = requestText(30, ", \"Code\": 0, \"Echo\": \"" + std::string(80, 'x') + "\"");
    // What a caller gets wrong when it signs the Base64 text with its line breaks.
    std::string broken = Engine::StringUtils::b64Encode(reinterpret_cast<const unsigned char*>(longData.data()),
                                                        static_cast<Engine::Int32>(longData.size()));
    ASSERT_NE(std::string::npos, broken.find("\r\n"));
    const std::string brokenSign = Engine::StringUtils::sha1(broken + kKey);
    std::string upper = GMTestRequest::sign(longData, kKey);
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    const std::string fail = requestText(31);
    const struct {
        const char* what;
        std::string body;
        std::string expected;
    } cases[] = {
        {"long data signed without line breaks", GMTestRequest::signedBody(longData, kKey),
         envelope(std::string(80, 'x'), 0, "success")},
        {"signed over Base64 with line breaks", GMTestRequest::body(longData, brokenSign),
         envelope("{}", 2007, "Sign error.")},
        {"upper-case signature", GMTestRequest::body(longData, upper), envelope("{}", 2007, "Sign error.")},
        {"another key", GMTestRequest::signedBody(longData, "other"), envelope("{}", 2007, "Sign error.")},
        {"no signature", "{\"data\": \"{}\"}", envelope("{}", 2007, "Sign error.")},
        {"body not JSON", "data=1&sign=2", envelope("{}", 2005, "Request error.")},
        {"data not JSON", GMTestRequest::signedBody("{\"Action\": ", kKey), envelope("{}", 2005, "Request error.")},
        {"no handler", GMTestRequest::signedBody(requestText(18), kKey), envelope("{}", 2002, "No handler found.")},
        {"handler failed", GMTestRequest::signedBody(fail, kKey), envelope("{}", -1, "Unknown error.")},
        {"handler failed with a code", GMTestRequest::signedBody(requestText(31, ", \"Code\": 2005"), kKey),
         envelope("{}", 2005, "Request error.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, replyBody(post(c.body))) << c.what;
    }
    EXPECT_TRUE(waitForNoOpenRequest());
}

TEST_F(GMSystemTest, MalformedRequestsAreReleasedUnanswered)
{
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"body a list", "[1]"},
        {"body null", "null"},
        {"data a number", "{\"data\": 5, \"sign\": \"x\"}"},
        {"sign an object", "{\"data\": \"{}\", \"sign\": {}}"},
        {"data a list", GMTestRequest::signedBody("[1]", kKey)},
        {"action a text", GMTestRequest::signedBody("{\"Action\": \"30\"}", kKey)},
        {"operator beyond 32 bits", GMTestRequest::signedBody("{\"Action\": 30, \"OperatorID\": 4294967296}", kKey)},
    };
    for (const auto& c : cases) {
        HttpTestClient client(mPort);
        ASSERT_TRUE(
            client.send("POST /gm HTTP/1.0\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
        bool closed = false;
        EXPECT_EQ("", client.readUntilClosed(5000, &closed)) << c.what;
        EXPECT_TRUE(closed) << c.what;
    }
    EXPECT_EQ(0u, mSystem.getOpenRequestCount());
    EXPECT_TRUE(records().empty());
}

TEST_F(GMSystemTest, EveryAcceptedRequestIsRecorded)
{
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask(requestText(18, ", \"Name\": \"p\\\"1\"", 42)));
    EXPECT_EQ(envelope("ok", 0, "success"), ask(requestText(30, ", \"Code\": 0, \"Echo\": \"ok\"", 43)));
    // The stored text is the data object written again: compact, members in
    // byte order, one line feed.
    EXPECT_EQ((std::vector<std::string>{"42 18 {\"Action\":18,\"Name\":\"p\\\"1\",\"OperatorID\":42}\n -1 32",
                                        "43 30 {\"Action\":30,\"Code\":0,\"Echo\":\"ok\",\"OperatorID\":43}\n -1 32"}),
              records());
}

TEST_F(GMSystemTest, RecordingThatFailsIsAnsweredAsDatabaseError)
{
    {
        TestDatabase::RawSession session(kDatabase);
        ASSERT_TRUE(session.run("DROP PROCEDURE saveRequest"));
    }
    EXPECT_EQ(envelope("{}", 2004, "Database error."), ask(requestText(30, ", \"Code\": 0, \"Echo\": \"ok\"")));
    EXPECT_TRUE(waitForNoOpenRequest());
}

// A request that comes while the GM log database is away waits for it and is
// recorded and answered once the link is back.
TEST_F(GMSystemTest, RequestWaitsForALostLogDatabase)
{
    const std::string data = requestText(30, ", \"Code\": 0, \"Echo\": \"ok\"");
    EXPECT_EQ(envelope("ok", 0, "success"), ask(data));
    mProxy->cut();
    std::string reply;
    std::thread caller([this, &data, &reply] {
        reply = replyBody(GMTestRequest::post(mPort, GMTestRequest::signedBody(data, kKey), 30000));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(mProxy->restore());
    caller.join();
    EXPECT_EQ(envelope("ok", 0, "success"), reply);
    EXPECT_EQ(2u, records().size());
    EXPECT_TRUE(waitForNoOpenRequest());
}

// Many callers at once on three workers: each gets exactly its own answer,
// once, and every request is recorded once.
TEST_F(GMSystemTest, ConcurrentRequestsAreEachAnsweredOnce)
{
    const int kThreads = 12;
    const int kEach = 20;
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &wrong] {
            for (int i = 0; i < kEach; ++i) {
                const std::string echo = std::to_string(t) + "-" + std::to_string(i);
                const std::string reply = ask(requestText(30, ", \"Code\": 0, \"Echo\": \"" + echo + "\""));
                if (reply != envelope(echo, 0, "success")) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_TRUE(waitForNoOpenRequest());
    TestDatabase::RawSession session(kDatabase);
    EXPECT_EQ(
        (std::vector<std::vector<std::string>>{{std::to_string(kThreads * kEach), std::to_string(kThreads * kEach)}}),
        session.query("SELECT COUNT(*), COUNT(DISTINCT SerialID) FROM GMRecord"));
}

// A forwarded request waits for its game server's answer, which is taken from
// the connection the command went to, once; a second answer changes nothing.
TEST_F(GMSystemTest, GameServerAnswerIsTakenOnceFromItsConnection)
{
    std::string reply;
    std::thread caller([this, &reply] { reply = ask(requestText(32, ", \"Kick\": 1")); });
    GMData command;
    for (int i = 0; i < 500 && !mSystem.hasDataToGS(command); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(32u, command.mSerialID.size());
    EXPECT_EQ(5, command.mServerID);
    EXPECT_EQ("{\"Action\":32,\"Kick\":1,\"OperatorID\":7}\n", command.mJsonData);
    ASSERT_TRUE(mSystem.noteCommandSent(command.mSerialID, 3));
    mSystem.processCommandResponse(command.mSerialID.c_str(), GMR_Ok, "{\"from\":4}", 4);
    mSystem.processCommandResponse(command.mSerialID.c_str(), GMR_Repeat, "{\"from\":3}", 3);
    mSystem.processCommandResponse(command.mSerialID.c_str(), GMR_Ok, "{\"again\":3}", 3);
    caller.join();
    EXPECT_EQ(envelope("{\"from\":3}", 2009, "Action repeat."), reply);
    EXPECT_TRUE(waitForNoOpenRequest());
    // The caller is answered while the result is still being written.
    const std::vector<std::vector<std::string>> expected{{"32", "2009"}};
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 250 && rows != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rows = TestDatabase::RawSession(kDatabase).query("SELECT Action, Result FROM GMRecord");
    }
    EXPECT_EQ(expected, rows);
}

TEST_F(GMSystemTest, DisconnectAnswersTheCommandsOfThatConnection)
{
    std::string reply;
    std::thread caller([this, &reply] { reply = ask(requestText(32)); });
    GMData command;
    for (int i = 0; i < 500 && !mSystem.hasDataToGS(command); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(mSystem.noteCommandSent(command.mSerialID, 3));
    mSystem.onClientClosed(4);
    mSystem.onClientClosed(3);
    caller.join();
    EXPECT_EQ(envelope("{}", 2001, "No server found."), reply);
}

TEST_F(GMSystemTest, ReloadTakesTheNewKeyAndTheNewLogDatabase)
{
    ASSERT_TRUE(PaymentTestDatabase::createFromScript(kOtherDatabase, "gmlog"));
    EXPECT_EQ(envelope("a", 0, "success"), ask(requestText(30, ", \"Code\": 0, \"Echo\": \"a\"")));
    writeConfig("new-key", kOtherDatabase, 3);
    CaptureStdout capture;
    ASSERT_TRUE(mConfig.loadDynamicConfig(5));
    // The old key is refused at once; the workers move to the new database.
    EXPECT_EQ(envelope("{}", 2007, "Sign error."), ask(requestText(30, ", \"Code\": 0, \"Echo\": \"b\"")));
    const std::string data = requestText(30, ", \"Code\": 0, \"Echo\": \"c\"");
    EXPECT_EQ(envelope("c", 0, "success"), replyBody(post(GMTestRequest::signedBody(data, "new-key"))));
    // Each of the three workers moves once.
    std::string output;
    size_t reconnects = 0;
    for (int i = 0; i < 50 && reconnects < 3; ++i) {
        output += capture.take();
        reconnects = 0;
        for (size_t at = output.find("Reconnect to GMLogDB succeed."); at != std::string::npos;
             at = output.find("Reconnect to GMLogDB succeed.", at + 1)) {
            ++reconnects;
        }
    }
    EXPECT_EQ(3u, reconnects) << output;
    EXPECT_EQ(1u, records(kDatabase).size());
    EXPECT_EQ(1u, records(kOtherDatabase).size());
    PaymentTestDatabase::drop(kOtherDatabase);
}

}  // namespace
