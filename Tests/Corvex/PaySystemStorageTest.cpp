// A pay system's storage of payments: notifications answered once stored,
// purchase records checked with the channel (and checks repeated while in
// progress), repeats that find their payment stored, unfinished orders and
// delivery confirmations, against the fake channel (FakeChannelFixture.h).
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

// The reply body must be kSuccessText, the row must hold every column, the order must be marked
// finished and one pay result must be pushed; after the acknowledgement, a repeat keeps one row
// and pushes nothing.
TEST_F(PaySystemTest, NotificationIsAnsweredOnlyAfterItIsStored)
{
    start();
    const std::string order = makeOrder(21, "acc-21");
    ASSERT_FALSE(order.empty());

    const std::string reply = notify("order=" + order + "&tx=ch-1&money=600");
    EXPECT_EQ(kSuccessText, replyBody(reply)) << reply;
    // The answer must contain the X-Channel header line, so headers placed on the result are
    // written into the HTTP reply.
    EXPECT_NE(std::string::npos, reply.find("\r\nX-Channel: fake\r\n")) << reply;
    // The answer came after the row: it is there as soon as the reply is.
    auto rows = mDb->query("select ServerID, Account, Name, ProductID, OrderSerial, TransactionID, PurchaseDate, "
                           "Quantity, Money, PayType, Finished from unhandled");
    ASSERT_EQ(1u, rows.size());
    // Finished is still 0 in the unhandled row, because no game server has confirmed delivery yet;
    // finishOrder is what later sets it to 1.
    EXPECT_EQ(
        (std::vector<std::string>{"21", "acc-21", "Hero", "gem10", order, "ch-1", "1700000001", "1", "600", "13", "0"}),
        rows[0]);
    // Marking the order finished in orders is what makes a later pay() for it answer
    // RT_AlreadyPurchased, as the finished-order test shows.
    EXPECT_EQ("1", scalar("select Finished from orders where CooOrderSerial = '" + order + "'"));

    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(21, result.mServerID);
    EXPECT_EQ("acc-21", result.mAccount);
    EXPECT_EQ("Hero", result.mName);
    EXPECT_EQ("ch-1", result.mTransactionID);
    EXPECT_EQ(600, result.mMoney);
    // A pushed payment carries no HTTP connection, because the reply has already been sent.
    EXPECT_EQ(nullptr, result.mConnection);

    // Once the game server acknowledged it, the channel sends it again:
    // answered with success, stored and delivered once.
    acknowledge(result);
    EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=ch-1&money=600")));
    EXPECT_EQ("1", scalar("select count(*) from unhandled"));
    // A push would arrive on another thread, so the test waits before checking that nothing was
    // queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
}

TEST_F(PaySystemTest, NotificationsThatAreNotPaymentsAreAnsweredAtOnce)
{
    start();
    const std::string order = makeOrder(5, "acc");
    // A "reject" verdict is answered with the failure text and a "short" one with the success
    // text, and neither stores a row or pushes a result.
    const struct {
        const char* verdict;
        const char* body;
    } cases[] = {{"reject", kFailureText}, {"short", kSuccessText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        EXPECT_EQ(c.body, replyBody(notify("order=" + order + "&tx=t&money=1&verdict=" + c.verdict)));
    }
    EXPECT_EQ("0", scalar("select count(*) from unhandled"));
    PaySystem::Result result;
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));
}

TEST_F(PaySystemTest, PurchaseRecordIsVerifiedStoredAndDelivered)
{
    start();
    const std::string order = makeOrder(30, "acc-30");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // With 600 per unit, as the single-unit tests show, a quantity of 2 gives the 1200 checked
        // below.
        gChannel.quantity = 2;
    }
    mPaySystem->pay(30, "acc-30", "Hero", order.c_str(), order.c_str(), 0, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(30, result.mServerID);
    EXPECT_EQ("acc-30", result.mAccount);
    EXPECT_EQ("app-tx-1", result.mTransactionID);
    EXPECT_EQ(1200, result.mMoney);
    auto rows = mDb->query("select ServerID, Account, ProductID, OrderSerial, TransactionID, Quantity, Money, "
                           "PayType, Finished from unhandled");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"30", "acc-30", "gem10", order, "app-tx-1", "2", "1200", "13", "0"}), rows[0]);
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // The channel was asked exactly once, with the order serial passed as the receipt.
        EXPECT_EQ((std::vector<std::string>{order}), gChannel.receipts);
    }

    // The same transaction under another order: known, so not stored again.
    const std::string other = makeOrder(30, "acc-30");
    // The fake channel answers again with "app-tx-1", so this second order meets a known
    // transaction: it gets RT_AlreadyPurchased, no new row is added and the first order stays
    // finished.
    mPaySystem->pay(30, "acc-30", "Hero", other.c_str(), other.c_str(), 0, false);
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_AlreadyPurchased, result.mResult);
    EXPECT_EQ("1", scalar("select count(*) from unhandled"));
    EXPECT_EQ("1", scalar("select Finished from orders where CooOrderSerial = '" + order + "'"));
}

TEST_F(PaySystemTest, FinishedOrderIsAlreadyPurchasedWithoutAskingTheChannel)
{
    start();
    const std::string order = makeOrder(31, "acc-31");
    // With the order already finished in the database, pay() answers without a check: the
    // transaction ID is empty, the money is 0 and transactionCalls stays 0.
    ASSERT_TRUE(mDb->run("update orders set Finished = 1 where CooOrderSerial = '" + order + "'"));
    mPaySystem->pay(31, "acc-31", "Hero", order.c_str(), "r", 0, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_AlreadyPurchased, result.mResult);
    EXPECT_EQ(31, result.mServerID);
    EXPECT_EQ(order, result.mOrderSerial);
    EXPECT_EQ("", result.mTransactionID);
    EXPECT_EQ(0, result.mMoney);
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ(0, gChannel.transactionCalls);
}

TEST_F(PaySystemTest, PurchasesWithoutAConfiguredAmountAreRefused)
{
    const struct {
        const char* product;
        Engine::Int32 quantity;
    } cases[] = {{"not-configured", 2}, {"crate", 2}, {"gem10", -1}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            gChannel.productID = c.product;
            gChannel.quantity = c.quantity;
            // Each case gets its own transaction ID, so no case can meet an earlier case's ID and
            // be answered as already purchased.
            gChannel.transactionID = std::string("refused-") + c.product;
        }
        const std::string order = makeOrder(32, "acc-32");
        mPaySystem->pay(32, "acc-32", "Hero", order.c_str(), "r", 0, false);
        PaySystem::Result result;
        ASSERT_TRUE(nextPayResult(&result));
        EXPECT_EQ(PaySystem::RT_NotPurchased, result.mResult);
        EXPECT_EQ(-1, result.mMoney);
    }
    EXPECT_EQ("0", scalar("select count(*) from unhandled"));
}

TEST_F(PaySystemTest, UnknownOrderSerialDeletesTheOrder)
{
    start();
    const std::string order = makeOrder(33, "acc-33");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // When the channel reports RT_NoOrderSerial and returns false, the order row is deleted
        // and the result carries money -1.
        gChannel.transactionResults = {PaySystem::RT_NoOrderSerial};
        gChannel.transactionReturn = false;
    }
    mPaySystem->pay(33, "acc-33", "Hero", order.c_str(), "r", 0, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_NoOrderSerial, result.mResult);
    EXPECT_EQ(-1, result.mMoney);
    EXPECT_EQ("0", scalar("select count(*) from orders"));
}

TEST_F(PaySystemTest, CheckInProgressIsRepeatedWhenDue)
{
    start();
    const std::string order = makeOrder(34, "acc-34");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        // The first check answers RT_Processing, which puts the purchase on the retry list with no
        // result; the second answers RT_Ok, which delivers it and empties the list after two
        // channel calls.
        gChannel.transactionResults = {PaySystem::RT_Processing, PaySystem::RT_Ok};
    }
    mPaySystem->pay(34, "acc-34", "Hero", order.c_str(), "r", 0, false);
    ASSERT_TRUE(waitFor([&] { return mPaySystem->getPayRetryCount() == 1; }, 5000));
    PaySystem::Result result;
    EXPECT_FALSE(mPaySystem->hasPayResult(&result));

    // Due 5 s later; the retry list runs about once a second.
    ASSERT_TRUE(nextPayResult(&result, 10000));
    EXPECT_EQ(PaySystem::RT_Ok, result.mResult);
    EXPECT_EQ(600, result.mMoney);
    EXPECT_EQ(0u, mPaySystem->getPayRetryCount());
    std::lock_guard<std::mutex> guard(gChannelMutex);
    EXPECT_EQ(2, gChannel.transactionCalls);
}

TEST_F(PaySystemTest, CheckInProgressIsDeliveredAfterItsLastRepeat)
{
    start();
    const std::string order = makeOrder(36, "acc-36");
    {
        std::lock_guard<std::mutex> guard(gChannelMutex);
        gChannel.transactionResults = {PaySystem::RT_Processing};
    }
    // The 40th repeat is kept for another; the one after it is delivered.
    mPaySystem->pay(36, "acc-36", "Hero", order.c_str(), "r", 39, false);
    ASSERT_TRUE(waitFor([&] { return mPaySystem->getPayRetryCount() == 1; }, 5000));
    mPaySystem->pay(36, "acc-36", "Hero", order.c_str(), "r", 40, false);
    PaySystem::Result result;
    ASSERT_TRUE(nextPayResult(&result));
    EXPECT_EQ(PaySystem::RT_Processing, result.mResult);
    EXPECT_EQ(36, result.mServerID);
    EXPECT_EQ(-1, result.mMoney);
    EXPECT_EQ(1u, mPaySystem->getPayRetryCount());
}

TEST(PaySystemRetry, DelayGrowsWithTheRetryCount)
{
    const struct {
        Engine::Int32 retryCount;
        Engine::Int32 seconds;
    } cases[] = {{1, 5}, {2, 10}, {3, 30}, {6, 180}, {7, 3600}, {8, 3600}, {0, 3600}, {-4, 3600}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.seconds, PaySystem::getRetryDelay(c.retryCount)) << c.retryCount;
    }
}

TEST_F(PaySystemTest, UnfinishedOrdersOfThePlayerAreDelivered)
{
    // Only o-1 and o-2 qualify: o-3 is finished, o-4 has PayType 3 instead of 13, o-5 is on server
    // 41 and o-6 belongs to another account.
    ASSERT_TRUE(insertUnhandled("(40, 'acc-40', 'Hero', 'gem10', 'o-1', 'u-1', 111, 1, 600, 13, 0),"
                                "(40, 'acc-40', 'Hero', 'gem20', 'o-2', 'u-2', 222, 2, 1200, 13, 0),"
                                "(40, 'acc-40', 'Hero', 'gem10', 'o-3', 'u-3', 333, 1, 600, 13, 1),"
                                "(40, 'acc-40', 'Hero', 'gem10', 'o-4', 'u-4', 444, 1, 600, 3, 0),"
                                "(41, 'acc-40', 'Hero', 'gem10', 'o-5', 'u-5', 555, 1, 600, 13, 0),"
                                "(40, 'other', 'Hero', 'gem10', 'o-6', 'u-6', 666, 1, 600, 13, 0)"));
    start();
    mPaySystem->checkUnfinishedOrder(40, "acc-40", "Hero");
    std::vector<PaySystem::Result> results(2);
    ASSERT_TRUE(nextPayResult(&results[0]));
    ASSERT_TRUE(nextPayResult(&results[1]));
    // The code does not fix the order in which the two results arrive, so they are sorted by order
    // serial, which puts o-1 first.
    std::sort(results.begin(), results.end(),
              [](const PaySystem::Result& a, const PaySystem::Result& b) { return a.mOrderSerial < b.mOrderSerial; });
    const PaySystem::Result& second = results[1];
    EXPECT_EQ(PaySystem::RT_Ok, second.mResult);
    EXPECT_EQ(40, second.mServerID);
    EXPECT_EQ("acc-40", second.mAccount);
    EXPECT_EQ("Hero", second.mName);
    EXPECT_EQ("gem20", second.mProductID);
    EXPECT_EQ("o-2", second.mOrderSerial);
    EXPECT_EQ("u-2", second.mTransactionID);
    EXPECT_EQ(222, second.mPurchaseDate);
    EXPECT_EQ(2, second.mQuantity);
    EXPECT_EQ(1200, second.mMoney);
    EXPECT_EQ("u-1", results[0].mTransactionID);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PaySystem::Result extra;
    EXPECT_FALSE(mPaySystem->hasPayResult(&extra));
}

TEST_F(PaySystemTest, DeliveryConfirmationMarksThePaymentDelivered)
{
    ASSERT_TRUE(insertUnhandled("(50, 'acc-50', 'Hero', 'gem10', 'o-50', 'd-1', 1, 1, 600, 13, 0),"
                                "(50, 'acc-50', 'Hero', 'gem10', 'o-51', 'd-2', 1, 1, 600, 13, 0)"));
    start();
    // Only the confirmed payment's row must change; the other row of the same player stays 0.
    PaySystem::Result result = confirmation(50, "acc-50", "o-50", "d-1");
    result.mName = "Hero";
    result.mProductID = "gem10";
    mPaySystem->finishOrder(result);
    EXPECT_TRUE(
        waitFor([&] { return scalar("select Finished from unhandled where TransactionID = 'd-1'") == "1"; }, 5000));
    EXPECT_EQ("0", scalar("select Finished from unhandled where TransactionID = 'd-2'"));
}

TEST_F(PaySystemTest, DeliveryConfirmationOutlastsALockConflict)
{
    ASSERT_TRUE(insertUnhandled("(51, 'acc-51', 'Hero', 'gem10', 'o-52', 'lock-1', 1, 1, 600, 13, 0)"));
    // The worker's session gives up on a lock after 1 s, so the first call
    // fails while another session holds the row for 1.6 s. A confirmation
    // dropped there would leave the payment to be delivered again.
    // Sessions take the global value when they connect, and the worker
    // connects on its own thread: the value stays until the test ends.
    struct LockWait {
        // The global lock wait is set to 1 s and restored to 50 in the destructor, which also runs
        // when an ASSERT leaves the test early.
        explicit LockWait(TestDatabase::RawSession& db) : mDb(db)
        {
            mDb.run("set global innodb_lock_wait_timeout = 1");
        }
        ~LockWait() { mDb.run("set global innodb_lock_wait_timeout = 50"); }
        TestDatabase::RawSession& mDb;
    } lockWait(*mDb);
    start();
    TestDatabase::RawSession locker(programDatabase().c_str());
    ASSERT_TRUE(locker.run("start transaction"));
    ASSERT_EQ(1u, locker.query("select ID from unhandled where TransactionID = 'lock-1' for update").size());

    PaySystem::Result result = confirmation(51, "acc-51", "o-52", "lock-1");
    mPaySystem->finishOrder(result);
    // 1.6 s is longer than the 1 s lock wait, so the first update fails while the row is held;
    // after the commit, only a repeated attempt can set Finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_TRUE(locker.run("commit"));
    EXPECT_TRUE(
        waitFor([&] { return scalar("select Finished from unhandled where TransactionID = 'lock-1'") == "1"; }, 5000));
}

TEST_F(PaySystemTest, FailedDeliveryConfirmationStaysQueuedUntilRecorded)
{
    ASSERT_TRUE(insertUnhandled("(52, 'acc-52', 'Hero', 'gem10', 'o-53', 'fail-1', 1, 1, 600, 13, 0)"));
    start();
    // Every update of a stored payment fails with a statement error of its
    // own while the trigger exists; the link stays up.
    ASSERT_TRUE(mDb->run("create trigger refuseUpdates before update on unhandled for each row "
                         "signal sqlstate '45000' set message_text = 'refused by the test'"));
    PaySystem::Result result = confirmation(52, "acc-52", "o-53", "fail-1");
    mPaySystem->finishOrder(result);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string finished;
    // After 1.5 s under the trigger, nothing may be reported as finished and the row must still
    // read 0.
    EXPECT_FALSE(mPaySystem->hasFinishedOrder(&finished)) << "a failed confirmation was reported as recorded";
    EXPECT_EQ("0", scalar("select Finished from unhandled where TransactionID = 'fail-1'"));

    // Other roads are served meanwhile.
    mPaySystem->genOrderSerial(52, "acc-52", "Hero", "gem10");
    PaySystem::OrderSerialResult serial;
    ASSERT_TRUE(nextSerial(&serial));
    EXPECT_FALSE(serial.mOrderSerial.empty());

    ASSERT_TRUE(mDb->run("drop trigger refuseUpdates"));
    // Once the trigger is dropped, the queued confirmation succeeds and is reported under its own
    // transaction ID.
    EXPECT_TRUE(waitFor([&] { return mPaySystem->hasFinishedOrder(&finished); }, 10000));
    EXPECT_EQ("fail-1", finished);
    EXPECT_EQ("1", scalar("select Finished from unhandled where TransactionID = 'fail-1'"));
}

TEST_F(PaySystemTest, AnOrderIsCreditedOnceWhateverItsTransactionID)
{
    start(2);
    const std::string order = makeOrder(80, "acc-80");
    // A channel that re-signs its retry gets a new transaction ID each time.
    for (const char* tx : {"tx-A", "tx-B", "tx-A2"}) {
        EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=" + tx + "&money=600"))) << tx;
    }
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
    // Each re-signed repeat pushes the payment stored for the order (not yet
    // acknowledged), never one of its own.
    std::vector<std::string> pushed;
    for (const PaySystem::Result& payment : payments(5000)) {
        pushed.push_back(payment.mTransactionID);
    }
    EXPECT_EQ((std::vector<std::string>{"tx-A", "tx-A", "tx-A"}), pushed);

    // Two notifications of one order that arrive together: one is stored.
    std::vector<std::string> orders;
    for (int i = 0; i < 20; ++i) {
        orders.push_back(makeOrder(81, "acc-81"));
    }
    std::vector<std::thread> senders;
    // Two threads notify each of the 20 orders under different transaction IDs; no order serial
    // may appear twice, and exactly 20 rows must exist.
    for (int copy = 0; copy < 2; ++copy) {
        senders.emplace_back([this, &orders, copy] {
            for (const std::string& o : orders) {
                notify("order=" + o + "&tx=race-" + o + "-" + std::to_string(copy) + "&money=600");
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    EXPECT_EQ("0", scalar("select count(*) from (select OrderSerial from unhandled where ServerID = 81 "
                          "group by OrderSerial having count(*) > 1) twice"));
    EXPECT_EQ("20", scalar("select count(*) from unhandled where ServerID = 81"));

    // The store road's procedure refuses a paid order under another transaction too.
    EXPECT_EQ("0", scalar("call saveUnhandledResultForApp(80, 'acc-80', 'Hero', 'gem10', '" + order +
                          "', 'store-tx', 1, 1, 600, 13)"));
    EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
}

// A repeat, on either road, that finds its payment stored pushes that payment
// to the main loop again while the game server has not acknowledged it (the
// main loop holds back one it still awaits), and not once it has; the
// payment stays stored once.
TEST_F(PaySystemTest, ARepeatPushesItsStoredPaymentUntilItIsAcknowledged)
{
    start();
    const struct {
        const char* what;
        bool purchaseRecord;
        // Notification: the repeat's transaction ID is the first one's with
        // this appended. Purchase record: the repeat names a new order.
        const char* repeatSuffix;
        bool otherOrder;
    } cases[] = {
        {"the notification sent again", false, "", false},
        {"the notification re-signed with another transaction ID", false, "-resigned", false},
        {"the purchase record sent again", true, "", false},
        {"the receipt sent for another order", true, "", true},
    };
    // Each case uses a fresh order and its own transaction ID, rep-i, which the fake channel also
    // returns for purchase records.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string tx = "rep-" + std::to_string(i);
        const std::string order = makeOrder(60, "acc-60");
        {
            std::lock_guard<std::mutex> guard(gChannelMutex);
            gChannel.transactionID = tx;
        }
        const auto send = [&](bool repeat) {
            if (!c.purchaseRecord) {
                const std::string sentTx = repeat ? tx + c.repeatSuffix : tx;
                EXPECT_EQ(kSuccessText, replyBody(notify("order=" + order + "&tx=" + sentTx + "&money=600")));
                return;
            }
            // Only the "another order" case makes a new order for its repeats; the other cases
            // resend the first order.
            const std::string sentOrder = repeat && c.otherOrder ? makeOrder(60, "acc-60") : order;
            mPaySystem->pay(60, "acc-60", "Hero", sentOrder.c_str(), sentOrder.c_str(), 0, false);
        };
        // A notification is pushed as it is answered; a purchase record has
        // no answer to wait for.
        const int firstMs = c.purchaseRecord ? 5000 : 300;

        send(false);
        std::vector<PaySystem::Result> pushed = payments(firstMs);
        ASSERT_EQ(1u, pushed.size());
        const PaySystem::Result stored = pushed[0];
        EXPECT_EQ(tx, stored.mTransactionID);
        EXPECT_EQ(order, stored.mOrderSerial);

        send(true);
        pushed = payments(firstMs);
        ASSERT_EQ(1u, pushed.size()) << "a repeat before the acknowledgement";
        EXPECT_EQ(tx, pushed[0].mTransactionID);
        EXPECT_EQ(order, pushed[0].mOrderSerial);
        EXPECT_EQ(60, pushed[0].mServerID);
        EXPECT_EQ("acc-60", pushed[0].mAccount);
        EXPECT_EQ(stored.mMoney, pushed[0].mMoney);

        // After the acknowledgement, the same repeat must push nothing.
        acknowledge(stored);
        send(true);
        EXPECT_TRUE(payments(firstMs).empty()) << "a repeat after the acknowledgement";
        EXPECT_EQ("1", scalar("select count(*) from unhandled where OrderSerial = '" + order + "'"));
        // The pattern "rep-i%" also matches the re-signed ID, so this count shows that no second
        // row was stored under it.
        EXPECT_EQ("1", scalar("select count(*) from unhandled where TransactionID like '" + tx + "%'"));
    }
}
