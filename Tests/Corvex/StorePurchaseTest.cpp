// Store purchases end to end: the built Corvex program, the private MariaDB,
// a game server over TCP forwarding purchase records, and a local service
// that answers as the stores' verification services would.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CorvexProgramFixture.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "JsonWriter.h"
#include "PaymentLinkProxy.h"
#include "TestDatabase.h"
#include "TestKeys.h"
#include "VerificationService.h"
#include "WireBytes.h"

namespace {

using WireBytes::base64;
using WireBytes::Delivery;
using WireBytes::hmacSha1Base64;
using WireBytes::int32At;
using WireBytes::loginFrame;
using WireBytes::md5Hex;
using WireBytes::orderSerialFrame;
using WireBytes::parseDelivery;
using WireBytes::purchaseRecordFrame;
using WireBytes::tencentRecord;
using WireBytes::urlEncode;

// Database that the program under test writes to and that the stored() and waitForDelivered()
// sessions read, so the tests see the rows the program wrote.
const char* const kDatabase = "corvex_stores";
// Pay-type numbers carried in the frames; the stored rows repeat them in the PayType column, so 3
// appears for kAppStore and 22 for kTencent.
const int kAppStore = 3;
const int kGooglePlay = 15;
const int kYYB = 16;
const int kTencent = 22;
const int kOppo = 25;
// Reported as the logged-in server; every stored row's ServerID and the refusal log line are
// expected to show 7.
const int kServerID = 7;
// These secrets go into handlers() and are used again by the tests to compute the signatures the
// program must accept.
const char* const kOppoKey = "oppo-store-test-key";
const char* const kTencentKey = "tencent-app-key";
const char* const kYYBKey = "yyb-app-key";
// The time-out of each verifying store; the hanging-store test waits this long plus 5 s for the
// retry log line.
const int kVerifyTimeoutMs = 3000;

// The sig parameter the channel expects for query under appKey.
std::string hmacSig(const std::string& query, const std::string& appKey)
{
    // The signing text is the method, the URL-encoded path and the URL-encoded query, joined by
    // '&'. The HMAC-SHA1 key is appKey with '&' appended, and the base64 result is URL-encoded
    // again so it can sit in a query.
    const std::string signing = "GET&" + urlEncode("/mpay/pay_m") + "&" + urlEncode(query);
    return urlEncode(hmacSha1Base64(signing, appKey + "&"));
}

// Each test starts the program on the handlers() configuration, with its database reached through
// mLink. mService stands in for the stores' verification endpoints, and mPeer acts as the game
// server that sends frames and receives deliveries.
class StorePurchaseTest : public CorvexVerifyingProgramFixture {
protected:
    StorePurchaseTest() : CorvexVerifyingProgramFixture(kDatabase, "") {}

    // Through a relay the tests can cut.
    int databasePort() const override { return mLink.port(); }
    int loggedInServer() const override { return kServerID; }

    void SetUp() override
    {
        // The relay must be listening before the base SetUp starts the program, because
        // databasePort() hands the program that port.
        ASSERT_NE(0, mLink.port());
        CorvexVerifyingProgramFixture::SetUp();
    }

    std::string handlers() const override
    {
        Json::Value handlers;
        // Fills what the four verifying stores share (the time-out and a single product gem60
        // priced 600), then returns the section so the caller can add the store's own keys.
        auto store = [&](const char* name) -> Json::Value& {
            Json::Value& section = paySystem(handlers, name);
            section["VerifyTimeoutMs"] = kVerifyTimeoutMs;
            section["Products"] = oneProduct("gem60", 600);
            return section;
        };
        store("PT_AppStore")["VerifyUrl"] = mService.url("/verifyReceipt");
        // The public half of the 2048-bit test pair, as base64 DER, so records signed with
        // TK_Rsa2048 in the kGooglePlay test pass the check.
        store("PT_GooglePlay")["AppKey"] = base64(TestKeys::publicKeyInfoDer(TestKeys::TK_Rsa2048));
        Json::Value& tencent = store("PT_Tencent");
        tencent["AppID"] = "1105";
        tencent["AppKey"] = kTencentKey;
        // PT_Tencent and PT_YYB both point at the service root; the request targets asserted later
        // carry the /mpay/pay_m path, which the program adds.
        tencent["VerifyUrl"] = mService.url("");
        Json::Value& yyb = store("PT_YYB");
        yyb["YYB_AppID"] = "1106";
        yyb["YYB_AppKey"] = kYYBKey;
        yyb["VerifyUrl"] = mService.url("");
        // The PT_Oppo section gets neither a verify URL nor a time-out. Its notifications arrive
        // over HTTP on /oppo, signed with SecurityKey, as the hanging-store test sends them.
        Json::Value& oppo = paySystem(handlers, "PT_Oppo", "/oppo");
        oppo["SecurityKey"] = kOppoKey;
        oppo["Products"] = oneProduct("gem60", 600);
        return Engine::writeJson(handlers);
    }

    std::string orderSerial(int payType)
    {
        // Asks the program for a new order serial for this pay type and product, then waits up to
        // 5 s for the answer frame.
        EXPECT_TRUE(mPeer.sendFrame(orderSerialFrame(payType, "acc", "role", "gem60")));
        std::optional<std::string> answer = mPeer.receiveFrame(5000);
        // An empty serial signals failure; callers catch it with ASSERT_FALSE(serial.empty())
        // before they send records.
        if (!answer || answer->size() < 138) {
            ADD_FAILURE() << "no order serial";
            return "";
        }
        // The serial text starts at byte 138, and its length is the 32-bit value read at byte 130.
        // substr stops at the frame's end if that length runs past it.
        return answer->substr(138, static_cast<size_t>(int32At(*answer, 130)));
    }

    // Forwards a purchase record and returns what the game server receives.
    Delivery purchase(int payType, const std::string& serial, const std::string& record, int timeoutMs = 10000)
    {
        // The serial is whatever the caller passes. The kAppStore tests pass made-up order names,
        // while channel tests pass one from orderSerial(), which their records also carry.
        EXPECT_TRUE(mPeer.sendFrame(purchaseRecordFrame(payType, "acc", "role", serial, record)));
        return nextDelivery(timeoutMs);
    }

    Delivery nextDelivery(int timeoutMs = 10000)
    {
        std::optional<std::string> frame = mPeer.receiveFrame(timeoutMs);
        if (!frame) {
            // On time-out the program's output is attached to the failure and a default Delivery
            // is returned, so the caller's field checks fail instead of reading a missing frame.
            ADD_FAILURE() << "no delivery\n" << mProgram->output();
            return Delivery();
        }
        return parseDelivery(*frame);
    }

    std::vector<std::vector<std::string>> stored()
    {
        // Opens its own session on each call and returns every unhandled row in ID order, each
        // column as text, ready to compare with an expected table.
        TestDatabase::RawSession session(kDatabase);
        return session.query("SELECT ServerID, Account, ProductID, OrderSerial, TransactionID, Quantity, Money, "
                             "PayType FROM unhandled ORDER BY ID");
    }

    // Waits until the stored payment is marked delivered.
    bool waitForDelivered(const std::string& transactionID)
    {
        TestDatabase::RawSession session(kDatabase);
        // Polls up to 250 times, 20 ms apart (about 5 s). It returns true only once exactly one
        // row with this transaction shows Finished as 1.
        for (int i = 0; i < 250; ++i) {
            auto rows = session.query("SELECT Finished FROM unhandled WHERE TransactionID = '" + transactionID + "'");
            if (rows.size() == 1 && rows[0][0] == "1") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Relay in front of the real database port; cut() and restore() let a test take the database
    // away from the program and give it back.
    PaymentLinkProxy mLink{TestDatabase::settings().port};
};

// A status-0 store answer. The program takes the delivered serial from transaction_id, and builds
// the transaction ID from transaction_id and purchase_date joined by ':'.
const std::string kReceiptAnswer = "{\"status\":0,\"receipt\":{\"quantity\":\"1\",\"product_id\":\"gem60\","
                                   "\"transaction_id\":\"1000000077\",\"purchase_date\":\"2026-12-14 09:00:00\"}}";

TEST_F(StorePurchaseTest, AppStoreReceiptIsVerifiedStoredDeliveredAndNotCreditedTwice)
{
    mService.answer(kReceiptAnswer);
    // No order serial is requested first: the delivered serial comes from the store's answer, not
    // from the order name sent with the record.
    const Delivery d = purchase(kAppStore, "as-order", "RECEIPT-BASE64");
    EXPECT_EQ(1, d.result);
    EXPECT_EQ(kAppStore, d.payType);
    EXPECT_EQ("acc", d.account);
    EXPECT_EQ("role", d.name);
    EXPECT_EQ("gem60", d.product);
    EXPECT_EQ("1000000077", d.serial);
    EXPECT_EQ("1000000077:2026-12-14 09:00:00", d.transactionID);
    EXPECT_EQ(600, d.money);
    ASSERT_EQ(1u, mService.requestCount());
    // The receipt is forwarded as a styled JSON body under receipt-data. The exact spacing is
    // asserted, so a change in the JSON writer's style fails this check.
    EXPECT_EQ("{\n   \"receipt-data\" : \"RECEIPT-BASE64\"\n}\n", mService.requests()[0].mBody);
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"7", "acc", "gem60", "1000000077", "1000000077:2026-12-14 09:00:00", "1", "600", "3"}}),
              stored());

    // The game server credits it; then the same receipt comes again, under
    // another order: the store still says it is valid, but the payment is known.
    ASSERT_TRUE(mPeer.sendFrame(WireBytes::ackFrame(kAppStore, 1, d.transactionID)));
    // Waiting here makes the replay below meet a row that is already marked Finished.
    ASSERT_TRUE(waitForDelivered(d.transactionID));
    const Delivery replay = purchase(kAppStore, "as-order-2", "RECEIPT-BASE64");
    // Result 4 for the known payment, and no second row is stored even though the store answered
    // valid again.
    EXPECT_EQ(4, replay.result);
    EXPECT_EQ(1u, stored().size());

    // A receipt the store refuses: its log line names the order the game
    // server sent it with.
    mService.answer("{\"status\":21002}");
    EXPECT_EQ(3, purchase(kAppStore, "as-order-3", "BAD-RECEIPT").result);
    // The transaction field in the log line is empty for the refused receipt, while the order and
    // server are filled in.
    EXPECT_TRUE(mProgram->waitForOutput("not credited: pay type 3, order as-order-3, transaction , server 7", 5000))
        << mProgram->output();
}

TEST_F(StorePurchaseTest, GooglePlayCreditsOnlyTheSignedPurchaseAndOnlyOnce)
{
    // The serial goes into developerPayload of the signed data, which ties the record to this
    // order.
    const std::string serial = orderSerial(kGooglePlay);
    ASSERT_FALSE(serial.empty());
    // Only originalJson and signature are signed. The outer sku, orderId and developerPayload
    // carry values that must not reach the delivery; the transactionID check below shows the
    // delivered values come from the signed data.
    auto record = [](const std::string& data, const std::string& signature) {
        Json::Value r;
        r["sku"] = "gem60";
        r["developerPayload"] = "unsigned-payload";
        r["orderId"] = "unsigned-order";
        r["token"] = "tok";
        r["originalJson"] = data;
        r["signature"] = signature;
        return Engine::writeJson(r);
    };
    auto data = [&](const std::string& product, const std::string& orderID) {
        return "{\"orderId\":\"" + orderID + "\",\"productId\":\"" + product + "\",\"developerPayload\":\"" + serial +
               "\",\"purchaseToken\":\"tok\"}";
    };
    auto signedRecord = [&](const std::string& product, const std::string& orderID) {
        const std::string d = data(product, orderID);
        return record(d, base64(TestKeys::signSha1(TestKeys::TK_Rsa2048, d)));
    };

    // Changed after signing: refused, nothing stored.
    const std::string signature = base64(TestKeys::signSha1(TestKeys::TK_Rsa2048, data("gem60", "GPA.1")));
    // A valid signature over the GPA.1 data is attached to GPA.2 data, so only the signature check
    // can refuse it.
    Delivery d = purchase(kGooglePlay, serial, record(data("gem60", "GPA.2"), signature));
    EXPECT_EQ(3, d.result);
    // Refusals report money -1.
    EXPECT_EQ(-1, d.money);
    // Signed, but for a product this pay type does not sell.
    d = purchase(kGooglePlay, serial, signedRecord("gem999", "GPA.3"));
    EXPECT_EQ(3, d.result);
    EXPECT_EQ(-1, d.money);
    EXPECT_EQ(0u, stored().size());

    d = purchase(kGooglePlay, serial, signedRecord("gem60", "GPA.1"));
    EXPECT_EQ(1, d.result);
    EXPECT_EQ("gem60", d.product);
    EXPECT_EQ(serial, d.serial);
    // The orderId and developerPayload of the signed data, joined by ':'.
    EXPECT_EQ("GPA.1:" + serial, d.transactionID);
    EXPECT_EQ(600, d.money);
    EXPECT_EQ(
        (std::vector<std::vector<std::string>>{{"7", "acc", "gem60", serial, "GPA.1:" + serial, "1", "600", "15"}}),
        stored());

    // The order is finished now: answered as purchased without a check.
    d = purchase(kGooglePlay, serial, signedRecord("gem60", "GPA.1"));
    // Unlike the refusals above, a finished order answers 4, with an empty transaction ID and
    // money 0.
    EXPECT_EQ(4, d.result);
    EXPECT_EQ("", d.transactionID);
    EXPECT_EQ(0, d.money);
    EXPECT_EQ(1u, stored().size());
}

TEST_F(StorePurchaseTest, TencentChargesTheBalanceOnceAtThePrice)
{
    const std::string serial = orderSerial(kTencent);
    ASSERT_FALSE(serial.empty());

    // An amount below the price is refused before the balance is touched.
    Delivery d = purchase(kTencent, serial, tencentRecord(100, "gem60", serial));
    // 100 is below the price of 600; the zero request count shows the balance service was never
    // asked.
    EXPECT_EQ(3, d.result);
    EXPECT_EQ(0u, mService.requestCount());

    mService.answer("{\"ret\":0,\"billno\":\"BILL-1\",\"balance\":0}");
    d = purchase(kTencent, serial, tencentRecord(600, "gem60", serial));
    EXPECT_EQ(1, d.result);
    EXPECT_EQ(kTencent, d.payType);
    EXPECT_EQ(serial, d.serial);
    EXPECT_EQ("0:BILL-1:0:600", d.transactionID);
    EXPECT_EQ(600, d.money);
    ASSERT_EQ(1u, mService.requestCount());
    const VerificationService::Request request = mService.requests()[0];
    // ts changes on each call, so it is read back from the target, up to the next '&', and spliced
    // into the expected query.
    const size_t tsAt = request.mTarget.find("&ts=") + 4;
    const std::string ts = request.mTarget.substr(tsAt, request.mTarget.find('&', tsAt) - tsAt);
    // Parameters are in alphabetical order. For kTencent the record's 600 goes out as amt=6, while
    // the YYB test expects amt=600 unchanged.
    const std::string query = "amt=6&appid=1105&openid=OPENID01&openkey=OPENKEY-SECRET&pay_token=PAYTOKEN-SECRET"
                              "&pf=desktop_m_qq&pfkey=PFKEY-SECRET&ts=" +
                              ts + "&zoneid=1";
    // sig is appended last and is not part of the signed query.
    EXPECT_EQ("/mpay/pay_m?" + query + "&sig=" + hmacSig(query, kTencentKey), request.mTarget);
    EXPECT_EQ("session_id=openid;session_type=kp_actoken;org_loc=%2Fmpay%2Fpay_m", request.mHeaders.at("cookie"));
    EXPECT_EQ(
        (std::vector<std::vector<std::string>>{{"7", "acc", "gem60", serial, "0:BILL-1:0:600", "1", "600", "22"}}),
        stored());

    // The game server sends the record again: the order is finished, the
    // balance is not charged a second time.
    d = purchase(kTencent, serial, tencentRecord(600, "gem60", serial));
    EXPECT_EQ(4, d.result);
    // Still one request: the finished order answers 4 before the balance service is called.
    EXPECT_EQ(1u, mService.requestCount());
}

TEST_F(StorePurchaseTest, YYBChargesTheAmountAsItIsAndReportsALowBalance)
{
    const std::string serial = orderSerial(kYYB);
    // The first answer, ret 1004, makes the program deliver result 7 with money -1. The second,
    // given to the same record sent again, succeeds.
    mService.answerInTurn({"{\"ret\":1004,\"msg\":\"balance\"}", "{\"ret\":0,\"billno\":\"Y-9\",\"balance\":12}"});
    Delivery d = purchase(kYYB, serial, tencentRecord(600, "gem60", serial));
    EXPECT_EQ(7, d.result);
    EXPECT_EQ(-1, d.money);
    d = purchase(kYYB, serial, tencentRecord(600, "gem60", serial));
    EXPECT_EQ(1, d.result);
    EXPECT_EQ("0:Y-9:12:600", d.transactionID);
    const auto requests = mService.requests();
    ASSERT_EQ(2u, requests.size());
    const std::string& target = requests[1].mTarget;
    EXPECT_EQ(0u, target.find("/mpay/pay_m?amt=600&appid=1105&openid=OPENID01&"));
    // Everything between '?' and "&sig=" is the signed query; the sig after it must match one
    // computed with the YYB key.
    const std::string query = target.substr(target.find('?') + 1, target.find("&sig=") - target.find('?') - 1);
    EXPECT_EQ(hmacSig(query, kYYBKey), target.substr(target.find("&sig=") + 5));
    EXPECT_EQ(1u, stored().size());
}

TEST_F(StorePurchaseTest, DatabaseLostAfterTheBalanceCallChargesOnceAndDeliversOnce)
{
    const std::string serial = orderSerial(kTencent);
    // The beforeNextAnswer hook below cuts the relay after the service holds the request but
    // before it answers, so the program receives a successful charge it cannot store yet.
    mService.answer("{\"ret\":0,\"billno\":\"ONCE\",\"balance\":0}");
    // The database goes away while the balance service takes the amount.
    mService.beforeNextAnswer([this] { mLink.cut(); });
    ASSERT_TRUE(
        mPeer.sendFrame(purchaseRecordFrame(kTencent, "acc", "role", serial, tencentRecord(600, "gem60", serial))));
    ASSERT_TRUE(mService.waitForRequests(1, 5000));
    // The reconnect log line must appear before the link is restored, so the recovery path is
    // really taken.
    ASSERT_TRUE(mProgram->waitForOutput("lost, reconnecting.", 10000)) << mProgram->output();
    ASSERT_TRUE(mLink.restore());

    // A long wait: the delivery comes only after the program has reconnected and stored the
    // payment.
    const Delivery d = nextDelivery(15000);
    EXPECT_EQ(1, d.result);
    EXPECT_EQ("0:ONCE:0:600", d.transactionID);
    EXPECT_EQ(600, d.money);
    // No second delivery follows within 1.5 s, and the single request shows the balance was not
    // charged again after reconnecting.
    EXPECT_FALSE(mPeer.receiveFrame(1500).has_value());
    EXPECT_EQ(1u, mService.requestCount());
    EXPECT_EQ(1u, stored().size());
}

TEST_F(StorePurchaseTest, CheckThatCannotBeCompletedIsRepeatedOnItsSchedule)
{
    // Tencent's low balance is checked again later: due 5 s after the first
    // try, then delivered once the service confirms.
    const std::string serial = orderSerial(kTencent);
    // ret 1004 for the first try, then success for the second.
    mService.answerInTurn({"{\"ret\":1004}", "{\"ret\":0,\"billno\":\"LATE\",\"balance\":0}"});
    ASSERT_TRUE(
        mPeer.sendFrame(purchaseRecordFrame(kTencent, "acc", "role", serial, tencentRecord(600, "gem60", serial))));
    ASSERT_TRUE(mService.waitForRequests(1, 5000));
    // No delivery within 3 s and one request so far: the repeat waits for its schedule rather than
    // running at once.
    EXPECT_FALSE(mPeer.receiveFrame(3000).has_value());
    EXPECT_EQ(1u, mService.requestCount());
    // The second try and its delivery must both come within 15 s.
    const Delivery d = nextDelivery(15000);
    EXPECT_EQ(1, d.result);
    EXPECT_EQ("0:LATE:0:600", d.transactionID);
    EXPECT_EQ(2u, mService.requestCount());
}

TEST_F(StorePurchaseTest, HangingStoreHoldsNoOtherPayType)
{
    // The service takes the kAppStore request and never answers, which leaves that check waiting.
    mService.hang();
    ASSERT_TRUE(mPeer.sendFrame(purchaseRecordFrame(kAppStore, "acc", "role", "as-order", "RECEIPT")));
    ASSERT_TRUE(mService.waitForRequests(1, 5000));

    // Meanwhile a channel notification is answered and stored at once.
    const std::string serial = orderSerial(kOppo);
    // A std::map keeps its keys sorted, so the loop below builds the signing string in
    // alphabetical key order.
    std::map<std::string, std::string> p = {{"amount", "6"},     {"cp", "cp01"},
                                            {"extend", "gem60"}, {"game_orderno", serial},
                                            {"product_id", "x"}, {"product_num", "1"},
                                            {"result", "0"},     {"serial_number", "S-1"},
                                            {"server", "7"},     {"timestamp", "1700000000"}};
    std::string signing;
    for (const auto& e : p) {
        signing += (signing.empty() ? "" : "&") + e.first + "=" + e.second;
    }
    // The sign is the MD5 hex of the signing string's MD5 hex followed by kOppoKey. It is sent in
    // a bare HTTP/1.0 GET to the program's HTTP port.
    const std::string reply = HttpTestClient::exchange(
        mHttpPort, "GET /oppo?" + signing + "&sign=" + md5Hex(md5Hex(signing) + kOppoKey) + " HTTP/1.0\r\n\r\n", 2000);
    EXPECT_NE(std::string::npos, reply.find("{\"result\":\"0\",\"result_desc\":\"ok\"}")) << reply;
    const Delivery oppo = nextDelivery(2000);
    EXPECT_EQ(1, oppo.result);
    EXPECT_EQ(kOppo, oppo.payType);
    EXPECT_EQ(serial, oppo.serial);
    // The store has still not answered.
    EXPECT_EQ(1u, mService.requestCount());
    // Only the kOppo payment is stored; the waiting kAppStore request has added no row.
    EXPECT_EQ(1u, stored().size());

    // The time-out cuts the call; the check is kept for a later try, not
    // answered as a refusal.
    ASSERT_TRUE(mProgram->waitForOutput("IAP network error, retry later.", kVerifyTimeoutMs + 5000));
    // After the time-out, no refusal frame follows for the kAppStore record.
    EXPECT_FALSE(mPeer.receiveFrame(500).has_value());
}

}  // namespace
