// The 91 and Tovrel channels through the built Corvex program against the
// private MariaDB: 91 notifications confirmed by a signed order query to a
// local order service of our own, Tovrel notifications that bring no order
// serial of ours.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChannelNotification.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"
#include "VerificationService.h"
#include "WireBytes.h"

namespace {

using ChannelNotification::Params;

// Each test gets its own database under this name, created in SetUp and dropped in TearDown.
const char* const kDatabase = "corvex_queryback";
const char* const k91AppID = "91-app-7";
const char* const k91AppKey = "91-secret-key";
const char* const kTovrelPublic = "tovrel-public";
const char* const kTovrelPrivate = "tovrel-private";
const char* const kOppoKey = "oppo-test-key";
// These are the PayType values that unhandled rows are filtered by; kTovrel equals PT_Tovrel's
// pinned 82.
const int k91 = 5;
const int kTovrel = 82;

// Reply bodies are compared whole. For 91, ErrorCode 1 is sent for what is received for good, and
// 0 for what a repeat can mend, as the cases below use them.
const char* const k91Success = "{\"ErrorCode\":\"1\",\"ErrorDesc\":\"接收成功\"}";
const char* const k91Failure = "{\"ErrorCode\":\"0\",\"ErrorDesc\":\"接收失败\"}";
const char* const kTovrelSuccess = "{\"ret\":0,\"msg\":\"success\"}";
const char* const kTovrelFailure = "{\"ret\":-5,\"msg\":\"failure\"}";
const char* const kOppoSuccess = "{\"result\":\"0\",\"result_desc\":\"ok\"}";

// Returns lowercase hex, two characters per digest byte, so a 32-byte SHA-256 digest gives 64
// characters; pair holds two digits plus the terminating NUL.
std::string sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The value of one part of a multipart form body, found by its name.
std::string formPart(const std::string& body, const std::string& name)
{
    // The value starts after the blank line that ends the part's headers and runs to the next
    // CRLF. A missing part returns a text no real value equals, so the comparison fails with the
    // part's name in the message.
    const std::string marker = "name=\"" + name + "\"\r\n\r\n";
    size_t at = body.find(marker);
    if (at == std::string::npos) {
        return "(no part " + name + ")";
    }
    at += marker.size();
    return body.substr(at, body.find("\r\n", at) - at);
}

class QueryBackChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PaymentTestDatabase::create(kDatabase));
        httpPort = pickFreePort();
        const TestDatabase::Settings db = TestDatabase::settings();
        // These settings are shared by all three handler sections: one worker, the genOrderSerial
        // procedure, and one product, gold_60 priced 600.
        const std::string common =
            "\"WorkerNum\": 1, \"OrderSerialFunction\": \"genOrderSerial\", \"Products\": [{\"ProductID\": "
            "\"gold_60\", \"Price\": 600}]";
        // The config has two free ports and the callbacks /91, /tovrel and /oppo with their keys.
        // The 91 VerifyUrl points at orderService, where each order query lands and can be
        // inspected.
        const std::string config =
            "{\"ServerConfig\": {\"MaxClients\": 10, \"ServicePort\": " + std::to_string(pickFreePort()) +
            ", \"Http\": {\"Hostport\": " + std::to_string(httpPort) +
            ", \"GenOrderSerialUrl\": \"/GenOrderSerial\"}, \"Database\": {\"Hostname\": \"" + db.host +
            "\", \"Hostport\": " + std::to_string(db.port) + ", \"Username\": \"" + db.user + "\", \"Password\": \"" +
            db.password + "\", \"Database\": \"" + kDatabase + "\"}},\n \"Handlers\": {" +
            "\"PT_91\": {\"Callback\": \"/91\", " + common + ", \"91_AppID\": \"" + k91AppID + "\", \"91_AppKey\": \"" +
            k91AppKey + "\", \"VerifyUrl\": \"" + orderService.url("/query") +
            "\", \"VerifyUrl_Debug\": \"http://127.0.0.1:9/never\"},\n" +
            "\"PT_Tovrel\": {\"Callback\": \"/tovrel\", " + common + ", \"PublicKey\": \"" + kTovrelPublic +
            "\", \"PrivateKey\": \"" + kTovrelPrivate + "\"},\n" + "\"PT_Oppo\": {\"Callback\": \"/oppo\", " + common +
            ", \"SecurityKey\": \"" + kOppoKey + "\"}}}\n";
        // The config is handed to the program as cx.json. Start-up is awaited through its 'Startup
        // ok.' output for up to 15 s, and that output is shown on failure.
        program.reset(new ProgramUnderTest(CORVEX_BINARY, {{"cx.json", config}}));
        ASSERT_TRUE(program->start());
        ASSERT_TRUE(program->waitForOutput("Startup ok.", 15000)) << program->output();
    }

    void TearDown() override
    {
        // orderService is released before the program is reset, so a query held by hang() is let
        // go first.
        orderService.release();
        program.reset();
        PaymentTestDatabase::drop(kDatabase);
    }

    std::string post(const std::string& path, const Params& params, int timeoutMs = 10000)
    {
        return replyBody(HttpTestClient::exchange(httpPort, request(path, params), timeoutMs));
    }

    static std::string request(const std::string& path, const Params& params)
    {
        // The body is sent with its exact Content-Length. HTTP/1.0 means one request and one reply
        // per connection.
        const std::string body = ChannelNotification::formOf(params);
        return "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::string orderSerial(const std::string& callback)
    {
        // itype carries the callback path of the channel the order is for. Account acc, name role
        // and server 3 reappear in the stored rows.
        return replyBody(HttpTestClient::exchange(
            httpPort, "GET /GenOrderSerial?account=acc&name=role&serverid=3&productid=gold_60&itype=" + callback +
                          " HTTP/1.0\r\n\r\n"));
    }

    std::vector<std::vector<std::string>> query(const std::string& sql)
    {
        TestDatabase::RawSession session(kDatabase);
        return session.query(sql);
    }

    // The rows of `unhandled` for a pay type, each as
    // OrderSerial, TransactionID, ProductID, Quantity, Money, Account, Name.
    std::vector<std::vector<std::string>> stored(int payType)
    {
        return query("SELECT OrderSerial, TransactionID, ProductID, Quantity, Money, Account, Name FROM unhandled "
                     "WHERE PayType = " +
                     std::to_string(payType) + " ORDER BY ID");
    }

    // Polls every 20 ms up to 250 times, about 5 s in all, since a row may appear only after the
    // HTTP reply.
    bool waitForStored(int payType, size_t rows)
    {
        for (int i = 0; i < 250; ++i) {
            if (stored(payType).size() >= rows) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    size_t orderCount()
    {
        auto rows = query("SELECT COUNT(*) FROM orders");
        // Any result other than one row counts as 0 orders.
        return rows.size() == 1 ? std::stoul(rows[0][0]) : 0;
    }

    // PayStatus 1 is a payment and 0 is not paid, as the cases below use them. Note '3' is the
    // game server, as the PT_91 refusal case in the RSA channel tests reads it.
    static Params notification91(const std::string& serial, const std::string& payStatus)
    {
        return {{"PayStatus", payStatus},
                {"Uin", "uin-5"},
                {"OrderMoney", "6.00"},
                {"CooOrderSerial", serial},
                {"GoodsCount", "2"},
                {"ConsumeStreamId", "1001"},
                {"GoodsId", "gold_60"},
                {"OriginalMoney", "6.00"},
                {"MerchanId", "88"},
                {"CreateTime", "2026-12-14 10:00:00"},
                {"Note", "3"}};
    }

    // The defaults describe a confirmed payment for this app, and each parameter lets one case
    // spoil one field. OrderMoney here is '6', while the notification says '6.00'.
    static std::string orderAnswer(const std::string& serial, const std::string& payStatus = "1",
                                   const std::string& errorCode = "1", const std::string& appID = k91AppID)
    {
        return "{\"ErrorCode\":\"" + errorCode + "\",\"ErrorDesc\":\"desc-" + errorCode + "\",\"AppId\":\"" + appID +
               "\",\"PayStatus\":\"" + payStatus + "\",\"CooOrderSerial\":\"" + serial +
               "\",\"GoodsCount\":\"2\",\"GoodsId\":\"gold_60\",\"OrderMoney\":\"6\",\"OriginalMoney\":\"6\","
               "\"ConsumeStreamId\":\"1001\",\"MerchanId\":\"88\",\"CreateTime\":\"2026-12-14 10:00:00\"}";
    }

    std::string notifyOppo(const std::string& serial)
    {
        // The signing string joins the pairs in the order Params iterates them, e.g.
        // 'amount=6&cp=cp01&extend=gold_60&...'. sign is added only after it has been made.
        Params p = {{"amount", "6"},       {"cp", "cp01"},
                    {"extend", "gold_60"}, {"game_orderno", serial},
                    {"product_id", "x"},   {"product_num", "1"},
                    {"result", "0"},       {"serial_number", "SN-" + serial},
                    {"server", "3"},       {"timestamp", "1700000000"}};
        std::string signing;
        for (const auto& e : p) {
            signing += (signing.empty() ? "" : "&") + e.first + "=" + e.second;
        }
        // The sign is a double MD5: md5Hex of the joined pairs, then md5Hex of that hex followed
        // by the key.
        p["sign"] = WireBytes::md5Hex(WireBytes::md5Hex(signing) + kOppoKey);
        return post("/oppo", p);
    }

    static Params tovrel(const std::string& orderID, const std::string& ts = "1765700000")
    {
        Params p = {{"ts", ts},
                    {"user_id", "u1"},
                    {"sid", "3"},
                    {"number", "30"},
                    {"amount", "600"},
                    {"role_id", "r-9"},
                    {"pay_ref", "PR-1"},
                    {"product_id", "gold_60"},
                    {"order_id", orderID},
                    {"app_extra1", "Hero"}};
        // The signed text joins the public key, user_id, sid, number, amount, role_id, order_id,
        // ts and the private key with no separators. pay_ref, product_id and app_extra1 are
        // outside it, so cases can change them without re-signing.
        p["sig"] = sha256Hex(std::string(kTovrelPublic) + p["user_id"] + p["sid"] + p["number"] + p["amount"] +
                             p["role_id"] + p["order_id"] + p["ts"] + kTovrelPrivate);
        return p;
    }

    uint16_t httpPort = 0;
    VerificationService orderService;
    std::unique_ptr<ProgramUnderTest> program;
};

TEST_F(QueryBackChannels, A91OrderConfirmedByItsQueryIsCredited)
{
    // A serial is made for the /91 callback, and the service is told to confirm it before the
    // notification arrives.
    const std::string serial = orderSerial("/91");
    ASSERT_FALSE(serial.empty());
    orderService.answer(orderAnswer(serial));
    EXPECT_EQ(k91Success, post("/91", notification91(serial, "1")));

    ASSERT_TRUE(waitForStored(k91, 1));
    // The transaction ID joins ConsumeStreamId, MerchanId, GoodsId, OrderMoney, OriginalMoney, the
    // serial and CreateTime from the query answer (OrderMoney '6', not the notification's '6.00').
    // Quantity 2 is GoodsCount, and Money 600 is 6 times 100.
    const std::vector<std::string> expected = {
        serial, "1001:88:gold_60:6:6:" + serial + ":2026-12-14 10:00:00", "gold_60", "2", "600", "acc", "role"};
    EXPECT_EQ(expected, stored(k91).at(0));

    // The query is a signed multipart form of four parts.
    ASSERT_EQ(1u, orderService.requestCount());
    VerificationService::Request sent = orderService.requests().at(0);
    EXPECT_EQ("POST", sent.mMethod);
    EXPECT_EQ("/query", sent.mTarget);
    EXPECT_EQ(0u, sent.mHeaders["content-type"].find("multipart/form-data"));
    EXPECT_EQ(k91AppID, formPart(sent.mBody, "AppId"));
    EXPECT_EQ("1", formPart(sent.mBody, "Act"));
    EXPECT_EQ(serial, formPart(sent.mBody, "CooOrderSerial"));
    // Sign is md5Hex of AppId, Act, serial and AppKey joined without separators.
    EXPECT_EQ(WireBytes::md5Hex(std::string(k91AppID) + "1" + serial + k91AppKey), formPart(sent.mBody, "Sign"));
    EXPECT_LT(sent.mBody.find("name=\"AppId\""), sent.mBody.find("name=\"Sign\""));

    // Sent again, it is answered as received and not credited twice.
    EXPECT_EQ(k91Success, post("/91", notification91(serial, "1")));
    EXPECT_EQ(1u, stored(k91).size());
}

TEST_F(QueryBackChannels, A91OrderNotConfirmedIsAskedAgainOnlyWhenARepeatCanMendIt)
{
    const std::string serial = orderSerial("/91");
    ASSERT_FALSE(serial.empty());
    std::string moneyNoNumber = orderAnswer(serial);
    // The needle '"OrderMoney":"6"' is 16 characters long, so only the 6 becomes x. The JSON stays
    // valid, but its money text is no number.
    moneyNoNumber.replace(moneyNoNumber.find("\"OrderMoney\":\"6\""), 16, "\"OrderMoney\":\"x\"");
    struct Case {
        const char* what;
        std::string answer;
        const char* reply;
    } cases[] = {
        // Answers that can never become a payment: received, 91 stops.
        {"payment failed", orderAnswer(serial, "0"), k91Success},
        {"another payment status", orderAnswer(serial, "3"), k91Success},
        {"another order", orderAnswer(serial + "x"), k91Success},
        {"another app", orderAnswer(serial, "1", "1", "other-app"), k91Success},
        {"unknown order", orderAnswer(serial, "1", "11"), k91Success},
        {"another error code", orderAnswer(serial, "1", "4"), k91Success},
        // What a repeat can mend: failure, 91 sends it again.
        {"not yet paid", orderAnswer(serial, "2"), k91Failure},
        {"not JSON", "<html>busy</html>", k91Failure},
        {"empty answer", "", k91Failure},
        {"numbers for texts", "{\"ErrorCode\":1,\"PayStatus\":1}", k91Failure},
        {"money that is no number", moneyNoNumber, k91Failure},
    };
    // All cases reuse one serial; since none is credited, each answer is judged afresh.
    for (const Case& c : cases) {
        orderService.answer(c.answer);
        EXPECT_EQ(c.reply, post("/91", notification91(serial, "1"))) << c.what;
    }
    // closeWithoutAnswer makes the transfer itself fail, and that also counts as something a
    // repeat can mend.
    orderService.closeWithoutAnswer();
    EXPECT_EQ(k91Failure, post("/91", notification91(serial, "1"))) << "transfer failed";
    EXPECT_TRUE(stored(k91).empty());
    // Error code 11 logs the answer's ErrorDesc with the serial, and an answer that does not parse
    // logs the JSON failure.
    EXPECT_TRUE(program->waitForOutput("IAP verfiy error: desc-11 [" + serial + "].", 5000));
    EXPECT_TRUE(program->waitForOutput("IAP verfiy error: pasing response json data failed.", 5000));

    // A notification that itself says not paid is acknowledged without a query.
    const size_t queries = orderService.requestCount();
    EXPECT_EQ(k91Success, post("/91", notification91(serial, "0")));
    EXPECT_EQ(queries, orderService.requestCount());
    EXPECT_TRUE(stored(k91).empty());
}

TEST_F(QueryBackChannels, AHanging91OrderServiceHoldsUpNoOtherChannel)
{
    const std::string serial91 = orderSerial("/91");
    const std::string serialOppo = orderSerial("/oppo");
    ASSERT_FALSE(serial91.empty());
    ASSERT_FALSE(serialOppo.empty());
    // hang() keeps each order query open without an answer until release().
    orderService.hang();

    // Two 91 notifications in flight, one for each HTTP I/O thread.
    HttpTestClient first(httpPort), second(httpPort);
    ASSERT_TRUE(first.send(request("/91", notification91(serial91, "1"))));
    // The second notification is sent only once the first query has reached the service, so both
    // are in flight together.
    ASSERT_TRUE(orderService.waitForRequests(1, 10000));
    ASSERT_TRUE(second.send(request("/91", notification91(serial91, "1"))));

    // Another channel is answered and stored while the order service hangs.
    EXPECT_EQ(kOppoSuccess, notifyOppo(serialOppo));
    // The other channel's row is stored under its own pay type while the 91 query is still held.
    EXPECT_TRUE(waitForStored(25, 1));
    // Only the first 91 query has reached the service; the second has not queried while the first
    // hangs.
    EXPECT_EQ(1u, orderService.requestCount());

    // Once the service gives up, both 91 notifications hear of the failure.
    orderService.release();
    EXPECT_EQ(k91Failure, replyBody(first.readReply(20000)));
    EXPECT_EQ(k91Failure, replyBody(second.readReply(20000)));
    EXPECT_TRUE(stored(k91).empty());
}

TEST_F(QueryBackChannels, ATovrelPaymentGetsASerialOfOursAndIsCreditedOnce)
{
    // The notification brings its own order_id but no serial of ours, so storing the payment must
    // also create exactly one order.
    const size_t ordersBefore = orderCount();
    EXPECT_EQ(kTovrelSuccess, post("/tovrel", tovrel("TV-1")));
    ASSERT_TRUE(waitForStored(kTovrel, 1));
    std::vector<std::string> row = stored(kTovrel).at(0);
    const std::string serial = row.at(0);
    EXPECT_FALSE(serial.empty());
    // Account is tovrel_ plus user_id, Name comes from app_extra1, and Quantity is 1. The
    // transaction ID joins order_id, user_id, sid, number and amount, in that order.
    const std::vector<std::string> expected = {serial, "TV-1:u1:3:30:600", "gold_60", "1", "600", "tovrel_u1", "Hero"};
    EXPECT_EQ(expected, row);
    EXPECT_EQ(ordersBefore + 1, orderCount());
    auto order = query("SELECT ServerID, Account, Name, ProductID, PayType, Finished FROM orders WHERE "
                       "CooOrderSerial = '" +
                       serial + "'");
    ASSERT_EQ(1u, order.size());
    // The created order is already Finished, with PayType 82 and the server taken from sid.
    EXPECT_EQ((std::vector<std::string>{"3", "tovrel_u1", "Hero", "gold_60", "82", "1"}), order[0]);

    // A replay, even re-signed with a fresh timestamp, credits nothing new
    // and is answered as the repeat it is, without an order of its own left
    // unpaid behind it.
    EXPECT_EQ(kTovrelSuccess, post("/tovrel", tovrel("TV-1")));
    // Same order_id TV-1 with another ts gives a valid new signature. It is still a repeat,
    // because the transaction ID leaves ts out.
    EXPECT_EQ(kTovrelSuccess, post("/tovrel", tovrel("TV-1", "1765709999")));
    EXPECT_EQ(1u, stored(kTovrel).size());
    EXPECT_EQ(ordersBefore + 1, orderCount());
    // No order with Finished 0 may be left, so a repeat must be recognised before any order is
    // made for it.
    EXPECT_TRUE(query("SELECT CooOrderSerial FROM orders WHERE Finished = 0").empty());
    EXPECT_TRUE(program->waitForOutput("mTransactionID:TV-1:u1:3:30:600", 5000));
    // The private key must never reach the program's output.
    EXPECT_EQ(std::string::npos, program->output().find(kTovrelPrivate));
}

TEST_F(QueryBackChannels, TovrelRefusalsMakeNoSerial)
{
    const size_t ordersBefore = orderCount();
    Params wrongSig = tovrel("TV-2");
    // An amount changed after signing breaks the signature. The uppercase copy holds the same
    // digest in another case, so it is refused as well. pay_ref is unsigned, yet leaving it out is
    // refused too.
    wrongSig["amount"] = "6000";
    Params upperSig = tovrel("TV-3");
    for (char& c : upperSig["sig"]) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Params noPayRef = tovrel("TV-4");
    noPayRef.erase("pay_ref");
    for (const Params& params : {wrongSig, upperSig, noPayRef}) {
        EXPECT_EQ(kTovrelFailure, post("/tovrel", params));
    }
    EXPECT_TRUE(program->waitForOutput("sign is error", 5000));
    // No refused notification may leave an order behind.
    EXPECT_EQ(ordersBefore, orderCount());
    EXPECT_TRUE(stored(kTovrel).empty());

    // A product ID of "0" names the product by the number paid; "00" does not.
    Params byNumber = tovrel("TV-5");
    // With product_id '0', the stored product is built from number, so 30 gives qr_vd_tv_30; '00'
    // is stored as given.
    byNumber["product_id"] = "0";
    Params doubleZero = tovrel("TV-6");
    doubleZero["product_id"] = "00";
    // Without app_extra1, the stored Name falls back to tovrel_charge.
    doubleZero.erase("app_extra1");
    EXPECT_EQ(kTovrelSuccess, post("/tovrel", byNumber));
    EXPECT_EQ(kTovrelSuccess, post("/tovrel", doubleZero));
    ASSERT_TRUE(waitForStored(kTovrel, 2));
    // Rows come back in ID order, so byNumber's row is first.
    EXPECT_EQ("qr_vd_tv_30", stored(kTovrel).at(0).at(2));
    EXPECT_EQ("00", stored(kTovrel).at(1).at(2));
    EXPECT_EQ("tovrel_charge", stored(kTovrel).at(1).at(6));
}

TEST_F(QueryBackChannels, TwoTovrelNotificationsAtOnceAreBothAnswered)
{
    HttpTestClient first(httpPort), second(httpPort);
    // Both requests are sent before either reply is read, so the two notifications are in flight
    // at the same time.
    ASSERT_TRUE(first.send(request("/tovrel", tovrel("TV-7"))));
    ASSERT_TRUE(second.send(request("/tovrel", tovrel("TV-8"))));
    EXPECT_EQ(kTovrelSuccess, replyBody(first.readReply(10000)));
    EXPECT_EQ(kTovrelSuccess, replyBody(second.readReply(10000)));
    // This is checked without polling: both rows must be stored by the time both replies have been
    // read.
    EXPECT_EQ(2u, stored(kTovrel).size());
}

}  // namespace
