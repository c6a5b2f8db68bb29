// A payment database that stops answering without closing its connections
// (a hung server, a silent network partition), played by stopping the test
// server's process. This program stops the server that every test program
// shares, so it runs alone (RUN_SERIAL in Tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <json/json.h>

#include "HTTP/HttpConnection.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestHandler.h"
#include "HTTP/HttpServer.h"
#include "HttpTestClient.h"
#include "PaySystem.h"
#include "PaySystemHandler.h"
#include "PaySystemFixture.h"
#include "PaymentTestDatabase.h"
#include "ResultSignal.h"
#include "TestDatabase.h"

namespace {

const char kSuccessText[] = "stored-ok";
const char kFailureText[] = "send-again";
// A channel must hear within this of its notification, whatever the
// database does: the workers' 10 s and a margin for a busy machine.
const auto kAnswerBound = std::chrono::seconds(11);
const int kServerID = 5;

// A channel whose notifications carry their payment in plain parameters
// "order" and "tx".
class PaySystemHandler_FrozenFake : public PaySystemHandler {
public:
    bool startup(bool, Json::Value&) override { return true; }
    bool handleTransaction(const char*, const char*, Engine::Int32, PaySystem::Result*) override { return false; }
    bool handleRequest(Engine::HTTP::HttpConnection*, Engine::HTTP::HttpRequest* request,
                       PaySystem::Result* result) override
    {
        result->mResult = PaySystem::RT_Ok;
        result->mOrderSerial = request->getParameter("order");
        result->mTransactionID = request->getParameter("tx");
        result->mProductID = "gem10";
        result->mPurchaseDate = 1700000002;
        result->mQuantity = 1;
        result->mMoney = 600;
        return true;
    }
    bool needCreateOrderSerial() override { return true; }
    bool needPay() override { return false; }
    std::string genResponseString(bool success) override { return success ? kSuccessText : kFailureText; }
};

// Pay type 13 has a name but no channel of its own, so the fake takes it.
REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_FrozenFake, "PT_GI");

// The process of the test server, read from its pid file; 0 after
// recording a failure.
pid_t serverProcess(TestDatabase::RawSession& db)
{
    const auto rows = db.query("select @@pid_file");
    if (rows.empty() || rows[0].empty()) {
        ADD_FAILURE() << "the server names no pid file";
        return 0;
    }
    std::ifstream pidFile(rows[0][0]);
    long pid = 0;
    pidFile >> pid;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    comm >> name;
    if (pid <= 0 || (name.find("mariadbd") == std::string::npos && name.find("mysqld") == std::string::npos)) {
        ADD_FAILURE() << "no server process behind " << rows[0][0];
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// Stops the server's process (SIGSTOP) while alive: its connections stay
// open and nothing answers. The server always goes on (SIGCONT): at thaw()
// or the end of this object, and, should this program die first (a crash, a
// time-out of the test runner), from a child process that does it as soon as
// this process is gone, or `seconds` + 5 s after the freeze at the latest.
// Without that, one failure would leave every later test hanging.
class FrozenServer {
public:
    FrozenServer(pid_t server, int seconds) : mServer(server)
    {
        int pipeFds[2];
        if (server <= 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot freeze the server";
            return;
        }
        mGuard = fork();
        if (mGuard == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            close(pipeFds[1]);
            struct pollfd parentGone = {pipeFds[0], POLLIN, 0};
            poll(&parentGone, 1, (seconds + 5) * 1000);
            kill(server, SIGCONT);
            _exit(0);
        }
        close(pipeFds[0]);
        mPipe = pipeFds[1];
        if (mGuard < 0) {
            ADD_FAILURE() << "cannot start the thawing guard";
            close(mPipe);
            mPipe = -1;
            return;
        }
        mFrozen = kill(server, SIGSTOP) == 0;
        EXPECT_TRUE(mFrozen) << "SIGSTOP to the server failed";
    }

    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

    void thaw()
    {
        if (mServer > 0) {
            kill(mServer, SIGCONT);
        }
        if (mPipe >= 0) {
            close(mPipe);
            mPipe = -1;
        }
        if (mGuard > 0) {
            waitpid(mGuard, nullptr, 0);
            mGuard = -1;
        }
    }

    bool frozen() const { return mFrozen; }

private:
    pid_t mServer;
    pid_t mGuard = -1;
    int mPipe = -1;
    bool mFrozen = false;
};

class FrozenDatabaseTest : public PaySystemFixture {
protected:
    void start() { startWith(fakeChannelConfig(TestDatabase::settings().port)); }

    std::string notification(const std::string& order, const std::string& tx)
    {
        return "GET /notify?order=" + order + "&tx=" + tx + " HTTP/1.0\r\nHost: x\r\n\r\n";
    }

    std::string exchange(const std::string& request, int timeoutMs)
    {
        return HttpTestClient::exchange(mHttp->getLocalPort(), request, timeoutMs);
    }

    std::string scalar(const std::string& sql)
    {
        auto rows = mDb->query(sql);
        return rows.empty() || rows[0].empty() ? std::string("none") : rows[0][0];
    }

    // Every payment result that reaches the main loop within `ms`, counted
    // by transaction ID.
    void collectPayResults(std::map<std::string, int>& counts, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        PaySystem::Result result;
        while (std::chrono::steady_clock::now() < end) {
            if (mPaySystem->hasPayResult(&result)) {
                ++counts[result.mTransactionID];
                mDelivered.push_back(result);
            } else {
                mResultSignal.waitFor(50);
            }
        }
    }

    std::vector<PaySystem::Result> mDelivered;
};

}  // namespace

// While the server is stopped for 15 s, a notification whose call hangs, a
// web order-serial request and a notification queued behind them are each
// answered with the failure form within 11 s of their own arrival. The hung
// call stores its payment when the server goes on, after the worker had
// given it up and its channel was told to send it again: that payment
// reaches the game server without its asking for unfinished orders. The
// channel then sends both payments again: each is stored once and reaches
// the game server once; the repeat of the first finds it stored and
// acknowledged, and stores and pushes nothing.
TEST_F(FrozenDatabaseTest, CallersAreAnsweredInTimeAndEachPaymentIsStoredAndDeliveredOnce)
{
    const pid_t server = serverProcess(*mDb);
    ASSERT_GT(server, 0);
    start();
    // The worker's link is up and its statements are prepared, so the first
    // notification below sends its call and then waits for the answer.
    const std::string warm = makeOrder(kServerID, "acc-warm");
    ASSERT_EQ(kSuccessText, replyBody(exchange(notification(warm, "frozen-warm"), 10000)));
    ASSERT_FALSE(
        replyBody(exchange("GET /serial?account=w&name=n&serverid=5&productid=gem10 HTTP/1.0\r\n\r\n", 10000)).empty());
    std::map<std::string, int> delivered;
    collectPayResults(delivered, 300);
    ASSERT_EQ(1, delivered["frozen-warm"]);

    const std::string orderA = makeOrder(kServerID, "acc-a");
    const std::string orderB = makeOrder(kServerID, "acc-b");
    ASSERT_FALSE(orderA.empty());
    ASSERT_FALSE(orderB.empty());

    struct Caller {
        const char* what;
        int startMs;
        std::string request;
        const char* expectedBody;
    };
    const std::vector<Caller> callers = {
        {"notification whose call hangs", 0, notification(orderA, "frozen-a"), kFailureText},
        {"web order serial queued behind it", 2000,
         "GET /serial?account=acc-w&name=n&serverid=5&productid=gem10 HTTP/1.0\r\n\r\n", ""},
        {"notification queued behind both", 4000, notification(orderB, "frozen-b"), kFailureText},
    };
    std::vector<std::string> replies(callers.size());
    std::vector<std::chrono::steady_clock::duration> took(callers.size());
    const int kFreezeSeconds = 15;
    {
        FrozenServer frozen(server, kFreezeSeconds);
        ASSERT_TRUE(frozen.frozen());
        const auto frozenAt = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (size_t i = 0; i < callers.size(); ++i) {
            threads.emplace_back([this, &callers, &replies, &took, i, frozenAt] {
                std::this_thread::sleep_until(frozenAt + std::chrono::milliseconds(callers[i].startMs));
                const auto sent = std::chrono::steady_clock::now();
                // Long enough to see a late answer before the server goes on.
                replies[i] = exchange(callers[i].request, 10500);
                took[i] = std::chrono::steady_clock::now() - sent;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::this_thread::sleep_until(frozenAt + std::chrono::seconds(kFreezeSeconds));
    }
    for (size_t i = 0; i < callers.size(); ++i) {
        SCOPED_TRACE(callers[i].what);
        // Answered: an empty order serial is an answer only with its status line.
        EXPECT_EQ(0u, replies[i].find("HTTP/1.0 200 OK\r\n")) << replies[i];
        EXPECT_EQ(callers[i].expectedBody, replyBody(replies[i])) << replies[i];
        EXPECT_LT(took[i], kAnswerBound);
    }

    // The hung call reached the server before it stopped, and the server
    // ran it when it went on: the payment of the channel that was told to
    // send it again is stored, although the worker gave the call up. The
    // entry queued behind was dropped unstored with its channel's answer.
    std::string storedByTheHungCall;
    for (int i = 0; i < 100 && storedByTheHungCall != "1"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        storedByTheHungCall = scalar("select count(*) from unhandled where TransactionID = 'frozen-a'");
    }
    EXPECT_EQ("1", storedByTheHungCall);
    EXPECT_EQ("0", scalar("select count(*) from unhandled where TransactionID = 'frozen-b'"));

    // Pushed once the worker has a link again, before anyone asks: within
    // its longest pause between two reconnections and a call.
    const auto pushBound = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (delivered["frozen-a"] == 0 && std::chrono::steady_clock::now() < pushBound) {
        collectPayResults(delivered, 200);
    }
    collectPayResults(delivered, 500);
    ASSERT_EQ(1, delivered["frozen-a"]);
    EXPECT_EQ(0, delivered["frozen-b"]);
    // The game server acknowledges it.
    for (PaySystem::Result result : mDelivered) {
        if (result.mTransactionID == "frozen-a") {
            mPaySystem->finishOrder(result);
        }
    }
    for (int i = 0; i < 100 && scalar("select Finished from unhandled where TransactionID = 'frozen-a'") != "1"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ("1", scalar("select Finished from unhandled where TransactionID = 'frozen-a'"));

    // The channel sends both payments again once the server is back.
    for (const char* tx : {"frozen-a", "frozen-b"}) {
        SCOPED_TRACE(tx);
        const std::string& order = std::string(tx) == "frozen-a" ? orderA : orderB;
        EXPECT_EQ(kSuccessText, replyBody(exchange(notification(order, tx), 20000)));
        EXPECT_EQ("1", scalar(std::string("select count(*) from unhandled where TransactionID = '") + tx + "'"));
    }
    EXPECT_EQ("2", scalar("select count(*) from unhandled where OrderSerial in ('" + orderA + "', '" + orderB + "')"));

    // Delivered once: what the notification road delivered is confirmed by
    // the game server; the unfinished-order road then offers the rest.
    collectPayResults(delivered, 1000);
    for (const PaySystem::Result& result : mDelivered) {
        PaySystem::Result confirmed = result;
        mPaySystem->finishOrder(confirmed);
    }
    const std::string confirmedCount = std::to_string(mDelivered.size());
    for (int i = 0; i < 100 && scalar("select count(*) from unhandled where Finished = 1") != confirmedCount; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(confirmedCount, scalar("select count(*) from unhandled where Finished = 1"));
    mPaySystem->checkUnfinishedOrder(kServerID, "acc-a", "Hero");
    mPaySystem->checkUnfinishedOrder(kServerID, "acc-b", "Hero");
    collectPayResults(delivered, 1500);
    EXPECT_EQ(1, delivered["frozen-a"]);
    EXPECT_EQ(1, delivered["frozen-b"]);
    EXPECT_EQ(1, delivered["frozen-warm"]);
}
