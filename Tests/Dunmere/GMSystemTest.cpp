// The GM request road in process: a real HTTP server hands signed requests to
// GMSystem, whose workers record them in a private GM log database on the
// test MariaDB and run handlers registered by this test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <json/json.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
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
#include "GameServerPeer.h"
#include "HTTP/HttpRequestHandler.h"
#include "HTTP/HttpServer.h"
#include "HttpTestClient.h"
#include "MonotonicClock.h"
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

const GMAction kHoldAction = static_cast<GMAction>(33);
const GMAction kCountAction = static_cast<GMAction>(34);

// Holds its worker, as a handler inside a long statement does, until the
// test opens the gate; then answers "released".
class WorkerGate {
public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = false;
        mEntered = 0;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mCondition.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mEntered;
        mCondition.notify_all();
        mCondition.wait_for(lock, std::chrono::seconds(30), [this] { return mOpen; });
    }
    bool waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(10), [this, count] { return mEntered >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mOpen = true;
    int mEntered = 0;
};
WorkerGate gGate;

// Hold handlers that have returned.
std::atomic<int> gHoldsReturned(0);
class GMSystemHandler_TestHold : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem*) override
    {
        gGate.pass();
        sendToWeb(request, GMR_Ok, "released");
        ++gHoldsReturned;
        return true;
    }
};
GM_REGISTER_HANDLER(GMSystemHandler_TestHold, kHoldAction);

// Counts the requests it handles and answers "counted".
std::atomic<int> gCounted(0);
class GMSystemHandler_TestCount : public GMSystemHandler {
public:
    bool handle(GMRequest* request, GMSystem*) override
    {
        ++gCounted;
        sendToWeb(request, GMR_Ok, "counted");
        return true;
    }
};
GM_REGISTER_HANDLER(GMSystemHandler_TestCount, kCountAction);

// The recording of this operator's requests takes kSlowRecordSeconds.
const int kSlowOperator = 99;
const int kSlowRecordSeconds = 3;

// Runs the main loop's expiry every pauseMs (20 ms unless given; 0: back to
// back) while alive.
class ExpiryLoop {
public:
    explicit ExpiryLoop(GMSystem& system, int pauseMs = 20)
        : mThread([this, &system, pauseMs] {
              while (!mStop) {
                  system.expireRequests();
                  if (pauseMs > 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                  }
              }
          })
    {}
    ~ExpiryLoop()
    {
        mStop = true;
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Puts every thread of this process on one CPU while alive, as on a machine
// with a single core: a thread is then often preempted between two steps that
// another thread can interleave with. Threads started meanwhile inherit it.
class OneCpu {
public:
    OneCpu()
    {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof(mine), &mine) != 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        DIR* tasks = opendir("/proc/self/task");
        if (tasks == nullptr) {
            return;
        }
        while (dirent* entry = readdir(tasks)) {
            const pid_t task = static_cast<pid_t>(atoi(entry->d_name));
            cpu_set_t saved;
            if (task > 0 && sched_getaffinity(task, sizeof(saved), &saved) == 0 &&
                sched_setaffinity(task, sizeof(one), &one) == 0) {
                mSaved.emplace_back(task, saved);
            }
        }
        closedir(tasks);
    }
    ~OneCpu()
    {
        for (const auto& task : mSaved) {
            sched_setaffinity(task.first, sizeof(task.second), &task.second);
        }
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

    bool pinned() const { return !mSaved.empty(); }

private:
    std::vector<std::pair<pid_t, cpu_set_t>> mSaved;
};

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
        // Made before the working folder changes: the script is found from here.
        ASSERT_TRUE(PaymentTestDatabase::createFromScript(kOtherDatabase, "gmlog"));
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
        PaymentTestDatabase::drop(kOtherDatabase);
    }

    void writeConfig(const std::string& key, const std::string& database, int workers, int gmlogPort = 0)
    {
        GMTestRequest::Settings settings;
        settings.key = key;
        settings.gmlogDatabase = database;
        settings.workers = workers;
        settings.gmlogPort = gmlogPort != 0 ? gmlogPort : mProxy->port();
        std::ofstream("dmr.json", std::ios::trunc) << GMTestRequest::configText(settings);
    }

    // Starts the GM system again with `workers` workers; the next request
    // goes to worker 1.
    void restart(int workers)
    {
        mSystem.shutdown();
        writeConfig(kKey, kDatabase, workers);
        ASSERT_TRUE(mConfig.loadConfig(0));
        ASSERT_TRUE(mSystem.startup(&mConfig));
    }

    // The first command a handler queued, within 5 s.
    GMData queuedCommand()
    {
        GMData command;
        for (int i = 0; i < 500 && !mSystem.hasDataToGS(command); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return command;
    }

    // The Result column of a request's record once it reads `expected`, or
    // what it reads after 5 s.
    std::string recordedResult(const std::string& serialID, const std::string& expected)
    {
        std::string result;
        for (int i = 0; i < 250 && result != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto rows = TestDatabase::RawSession(kDatabase).query("SELECT Result FROM GMRecord WHERE SerialID = '" +
                                                                  serialID + "'");
            result = rows.size() == 1 ? rows[0][0] : "rows: " + std::to_string(rows.size());
        }
        return result;
    }

    // Waits until the captured output holds `line` `count` times.
    static bool waitForLines(CaptureStdout& capture, std::string& output, const std::string& line, size_t count)
    {
        for (int i = 0; i < 50; ++i) {
            output += capture.take();
            size_t found = 0;
            for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
                ++found;
            }
            if (found >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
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
    // A member left out reads as 0 and is not added to what is stored.
    EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask("{\"Action\": 18}"));
    // The stored text is the data object written again: compact, members in
    // byte order, one line feed.
    EXPECT_EQ((std::vector<std::string>{"42 18 {\"Action\":18,\"Name\":\"p\\\"1\",\"OperatorID\":42}\n -1 32",
                                        "43 30 {\"Action\":30,\"Code\":0,\"Echo\":\"ok\",\"OperatorID\":43}\n -1 32",
                                        "0 18 {\"Action\":18}\n -1 32"}),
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

// Requests taken in while the expiry runs back to back, on one CPU so that it
// is often preempted mid-pass, are never expired before their time: none is
// answered "not answered in time" within seconds of a 60 s bound.
TEST_F(GMSystemTest, RequestsTakenInDuringTheExpiryAreNotExpiredEarly)
{
    OneCpu oneCpu;
    ASSERT_TRUE(oneCpu.pinned());
    const int kThreads = 4;
    const int kEach = 50;
    std::atomic<int> expired(0), other(0);
    {
        ExpiryLoop expiry(mSystem, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, &expired, &other] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string reply = ask(requestText(kCountAction));
                    if (reply == envelope("{}", 2004, "Database error.")) {
                        ++expired;
                    } else if (reply != envelope("counted", 0, "success")) {
                        ++other;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(0, expired.load());
    EXPECT_EQ(0, other.load());
    EXPECT_TRUE(waitForNoOpenRequest());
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
}

// Final answers decided outside the workers (the answer time-out, a game
// server's answer, a disconnect) reach the caller while another worker is
// held in a long handler; a request answered before its recording came back
// is never handled. The held request's own time-out answers it too while its
// handler is still held; the handler's answer, when it comes, is recorded and
// not sent.
TEST_F(GMSystemTest, FinalAnswersDoNotWaitForABusyWorker)
{
    {
        TestDatabase::RawSession session(kDatabase);
        ASSERT_TRUE(session.run("DROP PROCEDURE saveRequest"));
        ASSERT_TRUE(session.run(
            "CREATE PROCEDURE saveRequest(IN p_SerialID VARBINARY(64), IN p_OperatorID INT, IN p_Action INT, "
            "IN p_RequestData BLOB) BEGIN IF p_OperatorID = " +
            std::to_string(kSlowOperator) + " THEN DO SLEEP(" + std::to_string(kSlowRecordSeconds) +
            "); END IF; INSERT INTO GMRecord (SerialID, OperatorID, Action, RequestData, Time) VALUES (p_SerialID, "
            "p_OperatorID, p_Action, p_RequestData, UNIX_TIMESTAMP()); SELECT CAST(p_SerialID AS CHAR(64)) AS "
            "SerialID; END"));
    }
    enum Ending { kTimeOut, kGameServerAnswer, kDisconnect };
    const struct {
        const char* what;
        std::string data;
        Ending ending;
        std::string expected;
        // The record's Result once the answer is recorded; "" for none.
        const char* record;
    } cases[] = {
        {"recording not back in time", requestText(kCountAction, "", kSlowOperator), kTimeOut,
         envelope("{}", 2004, "Database error."), ""},
        {"game server silent", requestText(kForwardAction), kTimeOut, envelope("{}", 2001, "No server found."), "2001"},
        {"game server answers", requestText(kForwardAction), kGameServerAnswer, envelope("{\"done\":1}", 0, "success"),
         "0"},
        {"game server disconnects", requestText(kForwardAction), kDisconnect, envelope("{}", 2001, "No server found."),
         "2001"},
    };
    const Engine::UInt64 kShortTimeoutMs = 1000;
    for (const auto& c : cases) {
        restart(2);
        mSystem.setAnswerTimeoutMs(c.ending == kTimeOut ? kShortTimeoutMs : GMSystem::kAnswerTimeoutMs);
        gCounted = 0;
        gHoldsReturned = 0;
        gGate.close();
        // Worker 1 is held; the request goes to worker 0, and the next
        // answer in turn would go to worker 1.
        const Engine::UInt64 heldStart = Engine::monotonicMs();
        GMTestRequest::PendingPost held(mPort, GMTestRequest::signedBody(requestText(kHoldAction), kKey));
        ASSERT_TRUE(gGate.waitEntered(1)) << c.what;
        ExpiryLoop expiry(mSystem);
        const Engine::UInt64 start = Engine::monotonicMs();
        GMTestRequest::PendingPost caller(mPort, GMTestRequest::signedBody(c.data, kKey), 10000);
        std::string serialID;
        // Every forwarded request is recorded, and its answer too.
        const bool forwarded = *c.record != 0;
        if (forwarded) {
            GMData command = queuedCommand();
            serialID = command.mSerialID;
            ASSERT_EQ(32u, serialID.size()) << c.what;
            ASSERT_TRUE(mSystem.noteCommandSent(serialID, 3)) << c.what;
        }
        if (c.ending == kGameServerAnswer) {
            mSystem.processCommandResponse(serialID.c_str(), GMR_Ok, "{\"done\":1}", 3);
        } else if (c.ending == kDisconnect) {
            mSystem.onClientClosed(3);
        }
        EXPECT_EQ(c.expected, replyBody(caller.reply())) << c.what;
        EXPECT_LT(Engine::monotonicMs() - start, kShortTimeoutMs + 3000) << c.what;
        if (c.ending == kTimeOut) {
            // Answered at its bound while its handler is still held, once:
            // the connection closes after the one reply.
            const std::string reply = held.reply();
            EXPECT_EQ(envelope("{}", 2001, "No server found."), replyBody(reply)) << c.what;
            EXPECT_EQ(reply.find("HTTP/"), reply.rfind("HTTP/")) << c.what;
            EXPECT_LT(Engine::monotonicMs() - heldStart, kShortTimeoutMs + 3000) << c.what;
            EXPECT_EQ(0, gHoldsReturned.load()) << c.what;
            gGate.open();
            // The handler's own answer, given after that, is what its record says.
            const std::vector<std::vector<std::string>> heldRecord{{"0"}};
            std::vector<std::vector<std::string>> rows;
            for (int i = 0; i < 250 && rows != heldRecord; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                rows = TestDatabase::RawSession(kDatabase).query(
                    "SELECT Result FROM GMRecord WHERE Action = " + std::to_string(kHoldAction) +
                    " ORDER BY ID DESC LIMIT 1");
            }
            EXPECT_EQ(heldRecord, rows) << c.what;
            EXPECT_EQ(1, gHoldsReturned.load()) << c.what;
        } else {
            gGate.open();
            EXPECT_EQ(envelope("released", 0, "success"), replyBody(held.reply())) << c.what;
        }
        if (forwarded) {
            EXPECT_EQ(c.record, recordedResult(serialID, c.record)) << c.what;
        } else {
            // The recording comes back after the answer: the request stays answered, unhandled.
            std::this_thread::sleep_for(std::chrono::seconds(kSlowRecordSeconds));
            EXPECT_TRUE(waitForNoOpenRequest()) << c.what;
            EXPECT_EQ(0, gCounted.load()) << c.what;
        }
        EXPECT_TRUE(waitForNoOpenRequest()) << c.what;
    }
}

// A request answered 2004 because its recording did not come back (the GM
// log table is locked: the database is frozen) still gets its row once the
// database goes on, and that row says 2004, not -1: whether the answer came
// from the time-out while the statement waited, or from the link cut under
// the waiting statement, which the database still ran afterwards.
TEST_F(GMSystemTest, RecordingThatLandsAfterItsAnswerSaysWhatTheCallerGot)
{
    enum Ending { kTimeOut, kLinkCut };
    const struct {
        const char* what;
        Ending ending;
    } cases[] = {
        {"answered at the time-out", kTimeOut},
        {"link cut while the statement waits", kLinkCut},
    };
    for (const auto& c : cases) {
        restart(1);
        mSystem.setAnswerTimeoutMs(c.ending == kTimeOut ? 1000 : GMSystem::kAnswerTimeoutMs);
        gCounted = 0;
        TestDatabase::RawSession freezer(kDatabase);
        ASSERT_TRUE(freezer.run("DELETE FROM GMRecord"));
        ASSERT_TRUE(freezer.run("LOCK TABLES GMRecord WRITE"));
        {
            ExpiryLoop expiry(mSystem);
            GMTestRequest::PendingPost caller(mPort, GMTestRequest::signedBody(requestText(kCountAction), kKey), 10000);
            if (c.ending == kLinkCut) {
                // Cut once the recording waits for the table inside the database.
                std::vector<std::vector<std::string>> waiting;
                for (int i = 0; i < 250 && waiting.empty(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    waiting = TestDatabase::RawSession(kDatabase).query(
                        "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%'");
                }
                ASSERT_FALSE(waiting.empty()) << c.what;
                mProxy->cut();
            }
            EXPECT_EQ(envelope("{}", 2004, "Database error."), replyBody(caller.reply())) << c.what;
            if (c.ending == kLinkCut) {
                ASSERT_TRUE(mProxy->restore()) << c.what;
            }
        }
        ASSERT_TRUE(freezer.run("UNLOCK TABLES"));
        const std::vector<std::vector<std::string>> expected{{"2004"}};
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 250 && rows != expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rows = TestDatabase::RawSession(kDatabase).query("SELECT Result FROM GMRecord");
        }
        EXPECT_EQ(expected, rows) << c.what;
        EXPECT_EQ(0, gCounted.load()) << c.what;
    }
}

// A reload that points the GM log link at a database that is not up leaves
// the workers without a service: they answer 2004 and keep trying; the same
// file reloaded again changes nothing, and a good link brings them back.
TEST_F(GMSystemTest, FailedReconnectAnswersDatabaseErrorUntilTheLinkIsBack)
{
    const std::string data = requestText(kCountAction);
    EXPECT_EQ(envelope("counted", 0, "success"), ask(data));
    CaptureStdout capture;
    std::string output;
    writeConfig(kKey, kDatabase, 3, pickFreePort());
    ASSERT_TRUE(mConfig.loadDynamicConfig(5));
    ASSERT_TRUE(waitForLines(capture, output, "Reconnect to GMLogDB failed. Reload config failed. Retry later...", 3))
        << output;
    ASSERT_TRUE(mConfig.loadDynamicConfig(6));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(envelope("{}", 2004, "Database error."), ask(data)) << i;
    }
    writeConfig(kKey, kDatabase, 3);
    ASSERT_TRUE(mConfig.loadDynamicConfig(7));
    ASSERT_TRUE(waitForLines(capture, output, "Reconnect to GMLogDB succeed.", 3)) << output;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(envelope("counted", 0, "success"), ask(data)) << i;
    }
    EXPECT_EQ(4u, records().size());
}

// A worker held in a handler through a reload that changed the GM log link
// and a second one that did not still moves to the new link afterwards.
TEST_F(GMSystemTest, WorkerBusyThroughReloadsMovesToTheNewLink)
{
    gGate.close();
    GMTestRequest::PendingPost held(mPort, GMTestRequest::signedBody(requestText(kHoldAction), kKey));
    ASSERT_TRUE(gGate.waitEntered(1));
    CaptureStdout capture;
    std::string output;
    writeConfig(kKey, kOtherDatabase, 3);
    ASSERT_TRUE(mConfig.loadDynamicConfig(5));
    ASSERT_TRUE(waitForLines(capture, output, "Reconnect to GMLogDB succeed.", 2)) << output;
    ASSERT_TRUE(mConfig.loadDynamicConfig(6));
    gGate.open();
    EXPECT_EQ(envelope("released", 0, "success"), replyBody(held.reply()));
    EXPECT_TRUE(waitForLines(capture, output, "Reconnect to GMLogDB succeed.", 3)) << output;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(envelope("counted", 0, "success"), ask(requestText(kCountAction))) << i;
    }
    EXPECT_EQ(1u, records(kDatabase).size());
    EXPECT_EQ(3u, records(kOtherDatabase).size());
}

}  // namespace
