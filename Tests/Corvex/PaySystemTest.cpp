// A pay system's order serials for game servers and for the web, how its
// workers share the work and wake the main loop, and its start-up checks,
// against the fake channel (FakeChannelFixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "FakeChannelFixture.h"
#include "HttpTestClient.h"
#include "PaySystem.h"
#include "PaymentLinkProxy.h"
#include "TestDatabase.h"

TEST_F(PaySystemTest, OrderSerialRoadStoresTheOrderAndAnswersTheMainLoop)
{
    start();
    // The serial is read through nextSerial rather than straight after this call, since a worker
    // makes it and hands it back to the main loop.
    mPaySystem->genOrderSerial(7, "acc-1", "Hero", "gem10");
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial));
    EXPECT_EQ(7, serial.mServerID);
    EXPECT_EQ("acc-1", serial.mAccount);
    EXPECT_EQ("Hero", serial.mName);
    EXPECT_EQ("gem10", serial.mProductID);
    ASSERT_FALSE(serial.mOrderSerial.empty());
    // The order row is found by the serial the result carries: the request's four fields are
    // stored unchanged, with PayType 13 and Finished 0.
    auto rows = mDb->query("select ServerID, Account, Name, ProductID, PayType, Finished from orders "
                           "where CooOrderSerial = '" +
                           serial.mOrderSerial + "'");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"7", "acc-1", "Hero", "gem10", "13", "0"}), rows[0]);
}

TEST_F(PaySystemTest, OrderSerialIsTheLastRowOrEmpty)
{
    // Both procedures take the same five parameters. testSerialRows returns three rows, and its
    // last row joins its arguments. testSerialNone returns no row at all.
    ASSERT_TRUE(mDb->run("drop procedure if exists testSerialRows;"
                         "create procedure testSerialRows(s INT, a VARCHAR(127), n VARCHAR(127), "
                         "p VARCHAR(511), t INT) select 'first' union all select 'second' union all "
                         "select concat('third-', s, '-', a, '-', n, '-', p, '-', t);"
                         "drop procedure if exists testSerialNone;"
                         "create procedure testSerialNone(s INT, a VARCHAR(127), n VARCHAR(127), "
                         "p VARCHAR(511), t INT) select 'never' from dual where 1 = 0;"));
    const struct {
        const char* function;
        const char* serial;
    } cases[] = {
        {"testSerialRows", "third-4-acc-Hero-gem10-13"},
        {"testSerialNone", ""},
        {"noSuchProcedure", ""},
    };
    // Each case restarts with start(1, c.function), and the third case names a procedure that does
    // not exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        start(1, c.function);
        mPaySystem->genOrderSerial(4, "acc", "Hero", "gem10");
        PaySystem::OrderSerialResult serial;
        ASSERT_TRUE(nextSerial(&serial));
        // Only the last row counts. 'third-4-acc-Hero-gem10-13' shows the arguments passed as
        // server ID, account, name, product ID and 13. No row, or a call that fails, gives an
        // empty serial rather than an error.
        EXPECT_EQ(c.serial, serial.mOrderSerial);
        EXPECT_EQ(4, serial.mServerID);

        // The web road gives the same serial, and still answers 200 OK with an empty body when
        // there is none.
        const std::string reply = HttpTestClient::exchange(
            mHttp->getLocalPort(), "GET /serial?account=acc&name=Hero&serverid=4&productid=gem10 HTTP/1.0\r\n\r\n");
        EXPECT_EQ(0u, reply.find("HTTP/1.0 200 OK\r\n")) << reply;
        EXPECT_EQ(c.serial, replyBody(reply));
        // The HTTP server is stopped before the pay system and server are released, so the next
        // case's start() has nothing left over.
        mHttp->stop();
        mPaySystem.reset();
        mHttp.reset();
    }
}

TEST_F(PaySystemTest, ChannelWithoutSerialsIsAnsweredAtOnceWithoutTheDatabase)
{
    start();
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // gChannel is changed under gChannelMutex because workers read it too.
        gChannel.needCreateOrderSerial = false;
    }
    mPaySystem->genOrderSerial(3, "acc", "Hero", "gem10");
    PaySystem::OrderSerialResult serial;
    // hasOrderSerialResult, not nextSerial: with no serial needed, the result must already be
    // queued when genOrderSerial returns, with an empty serial and the server ID kept.
    ASSERT_TRUE(mPaySystem->hasOrderSerialResult(&serial));
    EXPECT_EQ("", serial.mOrderSerial);
    EXPECT_EQ(3, serial.mServerID);
    // The pause gives any worker that might still write an order time to do it before the count is
    // taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ("0", scalar("select count(*) from orders"));
}

TEST_F(PaySystemTest, WebOrderSerialIsStoredAndAnswered)
{
    start();
    // The %20 in the account must be decoded, as the stored 'web acc' shows.
    const std::string reply = HttpTestClient::exchange(
        mHttp->getLocalPort(), "GET /serial?account=web%20acc&name=Hero&serverid=12&productid=gem10 HTTP/1.0\r\n\r\n");
    const std::string serial = replyBody(reply);
    ASSERT_FALSE(serial.empty()) << reply;
    auto rows = mDb->query("select ServerID, Account, PayType from orders where CooOrderSerial = '" + serial + "'");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"12", "web acc", "13"}), rows[0]);
}

TEST_F(PaySystemTest, RequestsGoToWorkersInTurn)
{
    // With two workers, gChannel.serialAskedOf must read 1, 0, 1 for three requests: they
    // alternate, starting from 1.
    start(2);
    for (int i = 0; i < 3; ++i) {
        mPaySystem->genOrderSerial(1, "acc", "Hero", "gem10");
    }
    // There is no wait before the check, so the sequence must be recorded by the time each
    // genOrderSerial call returns.
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ((std::vector<int>{1, 0, 1}), gChannel.serialAskedOf);
}

TEST_F(PaySystemTest, EveryResultQueuedForTheMainLoopWakesIt)
{
    start();
    // A 1 ms wait must time out, because start-up alone queues nothing that wakes the main loop.
    EXPECT_FALSE(mResultSignal.waitFor(1)) << "woken with nothing queued";

    // Each kind of result in turn (order serial, pay result, finished order) must wake the signal
    // once when it is queued.
    mPaySystem->genOrderSerial(41, "acc-41", "Hero", "gem10");
    EXPECT_TRUE(mResultSignal.waitFor(10000));
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(mPaySystem->hasOrderSerialResult(&serial));

    // The notification pays the order just made, with tx wake-1 and money 600. Its pay result is
    // the second thing queued.
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + serial.mOrderSerial + "&tx=wake-1&money=600")));
    EXPECT_TRUE(mResultSignal.waitFor(10000));
    PaySystem::Result result;
    ASSERT_TRUE(mPaySystem->hasPayResult(&result));

    // The finished order queued by finishOrder is the third wake.
    mPaySystem->finishOrder(result);
    EXPECT_TRUE(mResultSignal.waitFor(10000));
    std::string recorded;
    EXPECT_TRUE(mPaySystem->hasFinishedOrder(&recorded));
    // Once every queued result has been taken, no wake may remain pending.
    EXPECT_FALSE(mResultSignal.waitFor(1)) << "woken again for results already taken";
}

TEST_F(PaySystemTest, StartupRefusesUnusableConfigurations)
{
    // Hostport 1 gives a database that cannot be reached. Removing PT_GI leaves the pay type with
    // no section.
    const struct {
        const char* what;
        std::function<void(Json::Value&)> change;
    } cases[] = {
        {"no workers", [](Json::Value& root) { root["Handlers"]["PT_GI"]["WorkerNum"] = 0; }},
        {"missing worker count", [](Json::Value& root) { root["Handlers"]["PT_GI"].removeMember("WorkerNum"); }},
        {"no database", [](Json::Value& root) { root["ServerConfig"]["Database"]["Hostport"] = 1; }},
        {"no section", [](Json::Value& root) { root["Handlers"].removeMember("PT_GI"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh config(1) and breaks one setting; startup must return
        // false without throwing.
        Json::Value root = config(1);
        c.change(root);
        PaySystem paySystem;
        EXPECT_FALSE(paySystem.startup(PT_GI, root));
    }
    // A pay type that no channel handler registers cannot start either.
    Json::Value root = config(1);
    // The PT_GI settings are copied under PT_Internal, so only the missing channel handler can
    // make this start-up fail.
    root["Handlers"]["PT_Internal"] = root["Handlers"]["PT_GI"];
    PaySystem internal;
    EXPECT_FALSE(internal.startup(PT_Internal, root));
}

TEST_F(PaySystemTest, StartupRejectsValuesOfTheWrongType)
{
    const struct {
        const char* what;
        std::function<void(Json::Value&)> change;
    } cases[] = {
        {"worker count as text", [](Json::Value& root) { root["Handlers"]["PT_GI"]["WorkerNum"] = "1"; }},
        {"worker count as real", [](Json::Value& root) { root["Handlers"]["PT_GI"]["WorkerNum"] = 1.0; }},
        {"port as text", [](Json::Value& root) { root["ServerConfig"]["Database"]["Hostport"] = "3306"; }},
        {"link time-out as text",
         [](Json::Value& root) { root["ServerConfig"]["Database"]["LinkTimeoutSeconds"] = "5"; }},
        {"link time-out below a second",
         [](Json::Value& root) { root["ServerConfig"]["Database"]["LinkTimeoutSeconds"] = 0; }},
        {"debug as number", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Debug"] = 1; }},
        {"products as object", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Products"] = Json::objectValue; }},
        {"price as text", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Products"][0]["Price"] = "600"; }},
        {"product ID as number", [](Json::Value& root) { root["Handlers"]["PT_GI"]["Products"][0]["ProductID"] = 5; }},
    };
    // These values are present but of the wrong JSON type, or a time-out of 0. Unlike the refusals
    // above, they make startup throw std::runtime_error; 1.0 counts as a real even though it is
    // whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value root = config(1);
        c.change(root);
        PaySystem paySystem;
        EXPECT_THROW(paySystem.startup(PT_GI, root), std::runtime_error);
    }
}

TEST_F(PaySystemTest, ProductListIsLoaded)
{
    start();
    // Prices come from the Products list of config(1), which holds two products. An unknown
    // product ID gives -1.
    EXPECT_EQ(600, mPaySystem->getProductPrice("gem10"));
    EXPECT_EQ(-1, mPaySystem->getProductPrice("gem11"));
    EXPECT_EQ(2u, mPaySystem->getAllProducts().size());
}
