// A pay system whose database link is lost: cut through the relay, killed,
// or timed out while a call waits. Callers are answered as the design says,
// work waits for the link or is refused, and every payment is still credited
// once, against the fake channel (FakeChannelFixture.h).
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

TEST_F(PaySystemTest, NotificationWithoutDatabaseIsRefusedThenStoredOnceWhenSentAgain)
{
    start();
    const std::string order = makeOrder(8, "acc-8");
    mProxy->cut();

    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(kFailureText, replyBody(notify("order=" + order + "&tx=late-1&money=600")));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_EQ("0", scalar("select count(*) from unhandled"));

    // The call that met the cut may have reached the server, so the worker
    // runs it again on its next link: with the channel's resend, the payment
    // is stored once and pushed by each until acknowledged.
    ASSERT_TRUE(mProxy->restore());
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=late-1&money=600")));
    const std::vector<PaySystem::Result> pushed = payments(5000);
    ASSERT_FALSE(pushed.empty());
    EXPECT_LE(pushed.size(), 2u);
    for (const PaySystem::Result& payment : pushed) {
        EXPECT_EQ("late-1", payment.mTransactionID);
        EXPECT_EQ(8, payment.mServerID);
    }
    acknowledge(pushed[0]);
    PaySystem::Result result;
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=late-1&money=600")));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID = 'late-1'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
}

TEST_F(PaySystemTest, NotificationWaitsForADatabaseThatComesBackSoon)
{
    start();
    const std::string order = makeOrder(9, "acc-9");
    mProxy->cut();
    std::thread restorer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        mProxy->restore();
    });
    const std::string reply = notify("order=" + order + "&tx=wait-1&money=600");
    restorer.join();
    EXPECT_EQ(kSuccessText, replyBody(reply));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID = 'wait-1'"));
}

// A call that gets no answer within the link time-out is cut, and the worker
// makes it again on a new link; the server may still run the cut call to its
// end. Here each call waits for the order's row, which another session holds:
// when that session lets go, the cut calls and the live one all run, and the
// order is still credited once, answered as a success and pushed once,
// whichever call stored it; once acknowledged, nothing offers it again.
TEST_F(PaySystemTest, CallsCutByTheLinkTimeoutCreditTheirPaymentOnce)
{
    Json::Value root = config(1);
    root["ServerConfig"]["Database"]["LinkTimeoutSeconds"] = 1;
    startWith(root);
    const std::string order = makeOrder(90, "acc-90");
    TestDatabase::RawSession locker(programDatabase().c_str());
    ASSERT_TRUE(locker.run("start transaction"));
    ASSERT_EQ(1u, locker.query("select Finished from orders where CooOrderSerial = '" + order + "' for update").size());

    std::future<std::string> reply =
        std::async(std::launch::async, [&] { return notify("order=" + order + "&tx=cut-90&money=600"); });
    // Sessions of this program's database running a prepared call.
    const std::string waitingCalls = "select count(*) from information_schema.processlist where DB = '" +
                                     programDatabase() + "' and COMMAND = 'Execute'";
    // Within the link time-out of 1 s and a reconnection, a second call waits
    // beside the first, which is cut.
    EXPECT_TRUE(waitFor([&] { return std::atoi(scalar(waitingCalls).c_str()) >= 2; }, 3000)) << scalar(waitingCalls);
    ASSERT_TRUE(locker.run("commit"));

    EXPECT_EQ(kSuccessText, replyBody(reply.get()));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
    EXPECT_TRUE(waitFor([&] { return scalar(waitingCalls) == "0"; }, 5000));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));

    const std::vector<PaySystem::Result> pushed = payments(5000);
    ASSERT_EQ(1u, pushed.size());
    EXPECT_EQ("cut-90", pushed[0].mTransactionID);
    EXPECT_EQ(90, pushed[0].mServerID);
    acknowledge(pushed[0]);
    // The channel's repeat finds it known and delivered.
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=cut-90&money=600")));
    mPaySystem->checkUnfinishedOrder(90, "acc-90", "Hero");
    EXPECT_TRUE(payments(1000).empty());
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
}

TEST_F(PaySystemTest, WorkerReconnectsAfterItsConnectionIsKilled)
{
    start();
    auto sessions = mDb->query("select ID from information_schema.processlist where DB = '" + programDatabase() +
                               "' and ID <> connection_id()");
    ASSERT_FALSE(sessions.empty());
    for (const auto& session : sessions) {
        mDb->run("kill " + session[0]);
    }

    for (int i = 0; i < 2; ++i) {
        mPaySystem->genOrderSerial(2, "acc", "Hero", "gem10");
        PaySystem::OrderSerialResult serial;
        ASSERT_TRUE(nextSerial(&serial, 10000));
        EXPECT_FALSE(serial.mOrderSerial.empty()) << "request " << i;
    }
    EXPECT_EQ("2", scalar("select count(*) from orders"));
}

TEST_F(PaySystemTest, EachCallCarriesItsOwnValuesAlsoAfterTheLinkIsCutAndRestored)
{
    // One worker makes every call of every payment, so each statement serves
    // many calls: each must store and read its own values, and the link
    // that comes back after a cut must serve them all again.
    start();
    std::string previousSerial;
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) {
            mProxy->cut();
            ASSERT_TRUE(mProxy->restore());
        }
        for (int i = 0; i < 3; ++i) {
            const int serverID = 100 + 10 * phase + i;
            SCOPED_TRACE(serverID);
            const std::string account = "acc-" + std::to_string(serverID);
            const std::string tx = "each-" + std::to_string(serverID);

            mPaySystem->genOrderSerial(serverID, account.c_str(), "Hero", "gem10");
            PaySystem::OrderSerialResult serial;
            ASSERT_TRUE(nextSerial(&serial, 10000));
            EXPECT_EQ(serverID, serial.mServerID);
            ASSERT_FALSE(serial.mOrderSerial.empty());
            EXPECT_NE(previousSerial, serial.mOrderSerial);
            previousSerial = serial.mOrderSerial;

            EXPECT_EQ(kSuccessText, replyBody(notify("order=" + serial.mOrderSerial + "&tx=" + tx +
                                                     "&money=" + std::to_string(serverID))));
            PaySystem::Result result;
            ASSERT_TRUE(nextPayResult(&result));
            EXPECT_EQ(serverID, result.mServerID);
            EXPECT_EQ(account, result.mAccount);
            EXPECT_EQ(tx, result.mTransactionID);
            EXPECT_EQ((std::vector<std::string>{std::to_string(serverID), account, std::to_string(serverID), "0"}),
                      mDb->query("select ServerID, Account, Money, Finished from unhandled where TransactionID = '" +
                                 tx + "'")
                          .at(0));

            mPaySystem->finishOrder(result);
            std::string recorded;
            ASSERT_TRUE(waitFor([&] { return mPaySystem->hasFinishedOrder(&recorded); }, 10000));
            EXPECT_EQ(tx, recorded);
            EXPECT_EQ("1", scalar("select Finished from unhandled where TransactionID = '" + tx + "'"));
        }
    }
    EXPECT_EQ("6", scalar("select count(*) from unhandled where Finished = 1"));
}

TEST_F(PaySystemTest, WorkQueuedDuringAnOutageIsServedAfterIt)
{
    ASSERT_TRUE(insertUnhandled("(60, 'acc-60', 'Hero', 'gem10', 'o-60', 'out-1', 1, 1, 600, 13, 0)"));
    start();
    const std::string order = makeOrder(61, "acc-61");
    mProxy->cut();

    PaySystem::Result confirmed = confirmation(60, "acc-60", "o-60", "out-1");
    mPaySystem->finishOrder(confirmed);
    mPaySystem->pay(61, "acc-61", "Hero", order.c_str(), order.c_str(), 0, false);
    mPaySystem->genOrderSerial(62, "acc-62", "Hero", "gem10");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    PaySystem::Result result;
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
    ASSERT_TRUE(mProxy->restore());

    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial, 10000));
    EXPECT_FALSE(serial.mOrderSerial.empty());
    ASSERT_TRUE(nextPayResult(&result, 10000));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(61, result.mServerID);
    EXPECT_EQ("1", scalar("select Finished from unhandled where TransactionID = 'out-1'"));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where ServerID = 61"));
}

TEST_F(PaySystemTest, CheckRunsOnceWhenTheLinkIsLostBeforeStorage)
{
    // A check may take the player's money (a balance payment): when the
    // database goes away between the check and the storage, only the storage
    // is repeated once the link is back.
    start();
    const std::string order = makeOrder(35, "acc-35");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.transactionID = "app-tx-35";
        gChannel.duringCheck = [this] { mProxy->cut(); };
    }
    mPaySystem->pay(35, "acc-35", "Hero", order.c_str(), order.c_str(), 0, false);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            return gChannel.transactionCalls == 1;
        },
        5000));
    ASSERT_TRUE(mProxy->restore());

    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result, 15000));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(35, result.mServerID);
    EXPECT_EQ("app-tx-35", result.mTransactionID);
    EXPECT_EQ(600, result.mMoney);
    EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID = 'app-tx-35'"));
    EXPECT_FALSE(nextPayResult(&result, 1500));
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ(1, gChannel.transactionCalls);
}

TEST_F(PaySystemTest, WebOrderSerialWithoutDatabaseIsAnsweredEmptyAfterTheWait)
{
    start();
    mProxy->cut();
    mPaySystem->genOrderSerial(70, "acc-70", "Hero", "gem10");
    const auto sent = std::chrono::steady_clock::now();
    const std::string reply = HttpTestClient::exchange(
        mHttp->getLocalPort(), "GET /serial?account=a&name=n&serverid=70&productid=gem10 HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ("HTTP/1.0 200 OK", reply.substr(0, reply.find("\r\n"))) << reply;
    EXPECT_EQ("", replyBody(reply));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    EXPECT_EQ("0", scalar("select count(*) from orders"));

    // What was queued for the game servers is still served once the database is back.
    ASSERT_TRUE(mProxy->restore());
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial, 10000));
    EXPECT_EQ(70, serial.mServerID);
    EXPECT_FALSE(serial.mOrderSerial.empty());
}
