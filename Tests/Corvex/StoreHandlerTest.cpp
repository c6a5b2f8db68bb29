// The store purchase checks one handler at a time, against a local
// verification service that answers as the store would.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "BalancePaymentHandler.h"
#include "CaptureStdout.h"
#include "PaySystemHandler.h"
#include "TestKeys.h"
#include "VerificationService.h"
#include "WireBytes.h"

namespace {

using WireBytes::base64;
using WireBytes::hmacSha1Base64;
using WireBytes::tencentRecord;
using WireBytes::urlEncode;

// The query parameters of a request target, as sent (not decoded).
std::map<std::string, std::string> queryOf(const std::string& target)
{
    // Everything after the first '?' is split on '&', and each piece is split at its first '='. A
    // piece with no '=' becomes a key with an empty value, and a repeated key keeps its last
    // value. For example, "/p?a=1&b" gives {a:"1", b:""}. Because the loop runs while pos <= size,
    // a target with no query, or one that ends in '&', also adds the key "" with an empty value.
    std::map<std::string, std::string> out;
    const size_t start = target.find('?');
    std::string rest = start == std::string::npos ? "" : target.substr(start + 1);
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t end = rest.find('&', pos);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string piece = rest.substr(pos, end - pos);
        const size_t eq = piece.find('=');
        // When there is no '=', substr(0, npos) takes the whole piece as the key.
        out[piece.substr(0, eq)] = eq == std::string::npos ? "" : piece.substr(eq + 1);
        pos = end + 1;
    }
    return out;
}

// returned holds what handleTransaction returned. The tests check it apart from mResult, because
// some refusals return false and others return true.
struct Outcome {
    bool returned = false;
    PaySystem::Result result;
};

// gtest builds a new fixture for every test, so each test starts with its own VerificationService.
// Its answer, mode and recorded requests never carry over from one test to another.
class StoreHandlerTest : public ::testing::Test {
protected:
    // A service that failed to bind reports port 0. Asserting here stops the test before any
    // handler is pointed at it.
    void SetUp() override { ASSERT_NE(0, mService.port()); }

    // A handler of the pay type, started with `section` (plus a short
    // verification time-out).
    std::unique_ptr<PaySystemHandler> make(const char* name, Json::Value section, bool debug = false)
    {
        // This overwrites any time-out the caller put in the section. The hang case relies on it
        // to end in well under two seconds.
        section["VerifyTimeoutMs"] = 1500;
        // The factory returns a raw pointer, which the unique_ptr now owns. EXPECT is used rather
        // than ASSERT because gtest's ASSERT macros only work in functions returning void. A null
        // handler skips startup and is returned as is.
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
        EXPECT_TRUE(handler);
        if (handler) {
            handler->startup(debug, section);
        }
        return handler;
    }

    Outcome check(PaySystemHandler& handler, const std::string& record, const std::string& verifyUrl = "")
    {
        // mServerID and mQuantity are preset before the call, so any field the handler leaves
        // alone keeps these values. The Tencent test relies on this when it expects a quantity of
        // 1.
        Outcome outcome;
        outcome.result.mServerID = -1;
        outcome.result.mQuantity = 1;
        // An explicit verifyUrl replaces the service address. The network test uses it to aim at a
        // port where the connection is expected to fail.
        const std::string url = verifyUrl.empty() ? mService.url("/verifyReceipt") : verifyUrl;
        // The record length goes in as an Engine::Int32 cast of size(), so the handler gets the
        // byte count and not a terminated string only.
        outcome.returned = handler.handleTransaction(url.c_str(), record.c_str(),
                                                     static_cast<Engine::Int32>(record.size()), &outcome.result);
        return outcome;
    }

    // The service answers every request with the text last given to answer(), until it is changed
    // or the service is told to close or hang. requests() returns what it has received so far.
    VerificationService mService;
};

// ---- App Store

const char* const kReceipt = "ewoJInNpZ25hdHVyZSIgPSAiQXBwbGUiOwp9";
// The padding in the refusal test is built from this answer's size, so any edit here also shifts
// that limit arithmetic. The quantity is sent as a string ("3").
const std::string kGoodReceiptAnswer = "{\"status\":0,\"receipt\":{\"quantity\":\"3\",\"product_id\":\"gem60\","
                                       "\"transaction_id\":\"1000000042\",\"purchase_date\":\"2026-12-14 10:00:00\"}}";

// The transaction ID joins transaction_id and purchase_date with ':'. The order serial is the bare
// transaction_id.
TEST_F(StoreHandlerTest, AppStorePostsTheReceiptAndReadsAValidAnswer)
{
    auto handler = make("PT_AppStore", Json::Value(Json::objectValue));
    mService.answer(kGoodReceiptAnswer);
    const Outcome outcome = check(*handler, kReceipt);
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ("gem60", outcome.result.mProductID);
    EXPECT_EQ(3, outcome.result.mQuantity);
    EXPECT_EQ("1000000042", outcome.result.mOrderSerial);
    EXPECT_EQ("1000000042:2026-12-14 10:00:00", outcome.result.mTransactionID);
    EXPECT_GT(outcome.result.mPurchaseDate, 1700000000);

    // The body is compared byte for byte, including its newlines and three-space indent. A change
    // in how the handler writes its JSON breaks this line even when the content is the same.
    const auto requests = mService.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].mMethod);
    EXPECT_EQ("/verifyReceipt", requests[0].mTarget);
    EXPECT_EQ(std::string("{\n   \"receipt-data\" : \"") + kReceipt + "\"\n}\n", requests[0].mBody);
}

// One handler is reused through the whole table, in order. The last case shows that an over-limit
// answer leaves nothing behind that would spoil the next check.
TEST_F(StoreHandlerTest, AppStoreRefusesOrPostponesWhatIsNoValidReceipt)
{
    auto handler = make("PT_AppStore", Json::Value(Json::objectValue));
    // The padding is the receive buffer size minus the answer's size, so padding plus answer is
    // exactly kReceiveBufferSize bytes. The leading spaces are JSON whitespace, so the answer
    // still parses. One extra space makes it one byte over, which is postponed (RT_Processing)
    // rather than refused.
    const std::string padding(HttpCaller::kReceiveBufferSize - kGoodReceiptAnswer.size(), ' ');
    const struct {
        const char* what;
        std::string answer;
        PaySystem::ResultType expected;
    } cases[] = {
        {"a refusal code", "{\"status\":21007}", PaySystem::RT_NotPurchased},
        {"no JSON", "<html>busy</html>", PaySystem::RT_NotPurchased},
        {"no status", "{\"receipt\":{}}", PaySystem::RT_NotPurchased},
        {"a status in text", "{\"status\":\"0\"}", PaySystem::RT_NotPurchased},
        {"an array", "[0]", PaySystem::RT_NotPurchased},
        {"no receipt", "{\"status\":0}", PaySystem::RT_NotPurchased},
        {"a quantity as a number", "{\"status\":0,\"receipt\":{\"quantity\":3}}", PaySystem::RT_NotPurchased},
        {"a transaction ID over 1023 bytes",
         "{\"status\":0,\"receipt\":{\"transaction_id\":\"" + std::string(1000, '7') + "\",\"purchase_date\":\"" +
             std::string(30, '1') + "\"}}",
         PaySystem::RT_NotPurchased},
        {"an answer of exactly the receive limit", padding + kGoodReceiptAnswer, PaySystem::RT_Ok},
        {"an answer one byte over the limit", padding + " " + kGoodReceiptAnswer, PaySystem::RT_Processing},
        {"a good answer after the failed one", kGoodReceiptAnswer, PaySystem::RT_Ok},
    };
    // Every case, refusals included, expects handleTransaction to return true for the App Store.
    for (const auto& c : cases) {
        mService.answer(c.answer);
        const Outcome outcome = check(*handler, kReceipt);
        EXPECT_EQ(c.expected, outcome.result.mResult) << c.what;
        EXPECT_TRUE(outcome.returned) << c.what;
    }
}

// Three kinds of network failure are tried: a connection closed with no answer, an answer that
// never comes and is cut by the time-out, and an unreachable address. Each must give
// RT_Processing, so the purchase is retried rather than refused.
TEST_F(StoreHandlerTest, AppStoreNetworkFailuresAreRetriedLater)
{
    auto handler = make("PT_AppStore", Json::Value(Json::objectValue));
    // Output is captured from here on, so the retry message logged by any of the three calls
    // satisfies the final check.
    CaptureStdout capture;
    mService.closeWithoutAnswer();
    EXPECT_EQ(PaySystem::RT_Processing, check(*handler, kReceipt).result.mResult);
    // A service that never answers is cut by the time-out.
    mService.hang();
    EXPECT_EQ(PaySystem::RT_Processing, check(*handler, kReceipt).result.mResult);
    mService.release();
    EXPECT_EQ(PaySystem::RT_Processing, check(*handler, kReceipt, "http://127.0.0.1:1/verifyReceipt").result.mResult);
    const std::string out = capture.take();
    EXPECT_NE(std::string::npos, out.find("IAP network error, retry later.")) << out;
}

// ---- Google Play

class GooglePlayTest : public StoreHandlerTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the port check happens before a handler is built.
        StoreHandlerTest::SetUp();
        Json::Value section(Json::objectValue);
        // AppKey is base64 of a DER SubjectPublicKeyInfo. The key test below shows that a bare RSA
        // public key DER is refused, so this exact format matters.
        section["AppKey"] = base64(TestKeys::publicKeyInfoDer(TestKeys::TK_Rsa2048));
        section["AppID"] = "com.example.game";
        mHandler = make("PT_GooglePlay", section);
    }

    // The JSON is built by plain concatenation with no escaping. The arguments must not contain
    // quotes, and the bytes signed are exactly the bytes placed in originalJson.
    static std::string purchaseData(const std::string& product, const std::string& orderID, const std::string& payload)
    {
        return "{\"orderId\":\"" + orderID + "\",\"packageName\":\"com.example.game\",\"productId\":\"" + product +
               "\",\"purchaseTime\":1765700000000,\"purchaseState\":0,\"developerPayload\":\"" + payload +
               "\",\"purchaseToken\":\"tok\"}";
    }

    // A record as the game client forwards it: the unsigned members beside
    // the signed data, then the data and its signature.
    static std::string record(const std::string& sku, const std::string& orderID, const std::string& payload,
                              const std::string& signedData, const std::string& signature)
    {
        // sku, orderId and developerPayload are not covered by the signature. Only originalJson
        // is. FastWriter puts the record on one line followed by a newline.
        Json::Value r;
        r["sku"] = sku;
        r["orderId"] = orderID;
        r["developerPayload"] = payload;
        r["token"] = "tok";
        r["originalJson"] = signedData;
        r["signature"] = signature;
        return Json::FastWriter().write(r);
    }

    std::unique_ptr<PaySystemHandler> mHandler;
};

// The expected product and transaction ID come from the signed purchase data, never from the
// unsigned members. Even a refused forged record reports the forged product, because the data is
// read even when its signature fails. The transaction ID is orderId:developerPayload.
TEST_F(GooglePlayTest, TakesTheSignedPurchaseAndRefusesAnythingElse)
{
    const std::string data = purchaseData("gem60", "GPA.1234", "serial-1");
    const std::string signature = base64(TestKeys::signSha1(TestKeys::TK_Rsa2048, data));
    const std::string forged = purchaseData("gem300", "GPA.1234", "serial-1");
    // This is a valid signature over the same data, but made with the 1024-bit test key, which the
    // handler was not configured with.
    const std::string otherKey = base64(TestKeys::signSha1(TestKeys::TK_Rsa1024, data));
    const struct {
        const char* what;
        std::string record;
        PaySystem::ResultType expected;
        const char* product;
        const char* transactionID;
    } cases[] = {
        {"a signed purchase", record("gem60", "GPA.1234", "serial-1", data, signature), PaySystem::RT_Ok, "gem60",
         "GPA.1234:serial-1"},
        {"unsigned members that name another product and order",
         record("gem300", "GPA.9999", "serial-2", data, signature), PaySystem::RT_Ok, "gem60", "GPA.1234:serial-1"},
        {"purchase data changed after signing", record("gem300", "GPA.1234", "serial-1", forged, signature),
         PaySystem::RT_NotPurchased, "gem300", "GPA.1234:serial-1"},
        {"a signature by another key", record("gem60", "GPA.1234", "serial-1", data, otherKey),
         PaySystem::RT_NotPurchased, "gem60", "GPA.1234:serial-1"},
        {"no signature", record("gem60", "GPA.1234", "serial-1", data, ""), PaySystem::RT_NotPurchased, "gem60",
         "GPA.1234:serial-1"},
        {"a record that is no JSON", "sku=gem60", PaySystem::RT_NotPurchased, "", ""},
        {"purchase data that is no JSON", record("gem60", "GPA.1234", "serial-1", "gem60", signature),
         PaySystem::RT_NotPurchased, "", ""},
    };
    for (const auto& c : cases) {
        const Outcome outcome = check(*mHandler, c.record);
        EXPECT_TRUE(outcome.returned) << c.what;
        EXPECT_EQ(c.expected, outcome.result.mResult) << c.what;
        EXPECT_EQ(c.product, outcome.result.mProductID) << c.what;
        EXPECT_EQ(c.transactionID, outcome.result.mTransactionID) << c.what;
    }
    // Google Play records are verified locally against the configured key, so none of these cases
    // sends a request to the service.
    EXPECT_EQ(0u, mService.requestCount());
}

TEST_F(GooglePlayTest, AKeyThatIsNoPublicKeyRefusesEveryRecord)
{
    const std::string data = purchaseData("gem60", "GPA.1", "serial-1");
    const std::string signature = base64(TestKeys::signSha1(TestKeys::TK_Rsa2048, data));
    // The four keys are: text that is not base64, base64 of bytes that are no key, a bare RSA
    // public key without the SubjectPublicKeyInfo wrapper, and an empty string. All of them are
    // strings, so startup accepts them, and the failure only shows when a correctly signed record
    // is refused.
    for (const std::string& key : {std::string("not base64 at all"), base64("no key"),
                                   base64(TestKeys::rsaPublicKeyDer(TestKeys::TK_Rsa2048)), std::string()}) {
        Json::Value section(Json::objectValue);
        section["AppKey"] = key;
        auto handler = make("PT_GooglePlay", section);
        EXPECT_EQ(PaySystem::RT_NotPurchased,
                  check(*handler, record("gem60", "GPA.1", "serial-1", data, signature)).result.mResult)
            << key;
    }
}

// ---- Tencent and YYB

const char* const kTencentKey = "tencent-app-key";
// Each channel signs with the key read from its own setting. Distinct values let
// expectSignedRequest tell a handler that used the wrong key.
const char* const kYYBKey = "yyb-app-key";

class BalancePaymentTest : public StoreHandlerTest {
protected:
    // appIDKey and appKeyKey name the settings, because Tencent reads AppID/AppKey and YYB reads
    // YYB_AppID/YYB_AppKey. VerifyUrl is the service root, and VerifyUrl_Debug is its /debug path.
    Json::Value section(const char* appIDKey, const char* appKeyKey, const char* key)
    {
        Json::Value s(Json::objectValue);
        s[appIDKey] = "1105";
        s[appKeyKey] = key;
        s["VerifyUrl"] = mService.url("");
        s["VerifyUrl_Debug"] = mService.url("/debug");
        // Prices are in the same units as the record's amount. A record is charged only when its
        // amount equals the configured price of its product, for example 600 for gem60.
        for (const auto& product : std::map<std::string, int>{{"gem60", 600}, {"tiny", 50}, {"mid", 250}}) {
            Json::Value p;
            p["ProductID"] = product.first;
            p["Price"] = product.second;
            s["Products"].append(p);
        }
        return s;
    }

    // This suite's record: one order serial, which the handlers pass through.
    static std::string record(int amt, const std::string& product, const std::string& platform = "qq")
    {
        return tencentRecord(amt, product, "25abcdef", platform);
    }

    // Checks the one request the service received: its path, its query
    // (values in their order) and its signature under `key`.
    void expectSignedRequest(const std::string& path, int amt, const std::string& key)
    {
        // ts is taken from the request itself, because the handler stamps the time and no fixed
        // value could match. The rest of the prefix fixes every query member and their
        // alphabetical order, with sig last.
        const auto requests = mService.requests();
        ASSERT_EQ(1u, requests.size());
        const VerificationService::Request& r = requests[0];
        EXPECT_EQ("GET", r.mMethod);
        auto query = queryOf(r.mTarget);
        const std::string prefix = path + "/mpay/pay_m?amt=" + std::to_string(amt) +
                                   "&appid=1105&openid=OPENID01&openkey=OPENKEY-SECRET&pay_token=PAYTOKEN-SECRET"
                                   "&pf=desktop_m_qq&pfkey=PFKEY-SECRET&ts=" +
                                   query["ts"] + "&zoneid=1&sig=";
        ASSERT_EQ(prefix, r.mTarget.substr(0, prefix.size()));
        // The signed query is the text between '?' and the five-character "&sig=". For example,
        // with '?' at index 12 and a prefix of 200 bytes, it is substr(13, 182), which covers
        // indexes 13 to 194.
        const std::string signedQuery =
            r.mTarget.substr(r.mTarget.find('?') + 1, prefix.size() - 5 - r.mTarget.find('?') - 1);
        // The signing string always uses "/mpay/pay_m", even when the request went to /debug. The
        // HMAC key is the app key followed by '&'. The sig in the target is URL-encoded, so the
        // encoded form is what gets compared.
        const std::string signingString = "GET&" + urlEncode("/mpay/pay_m") + "&" + urlEncode(signedQuery);
        EXPECT_EQ(urlEncode(hmacSha1Base64(signingString, key + "&")), query["sig"]);
    }
};

// The record's 600 is asked for as amt=6, so the amount is sent in units of 100. mMoney keeps 600.
// The transaction ID is ret:billno:balance:amount, which here is 0, BILL-7, 40 and 600.
TEST_F(BalancePaymentTest, TencentAsksForWholeUnitsSignedWithTheConfiguredKey)
{
    auto handler = make("PT_Tencent", section("AppID", "AppKey", kTencentKey));
    mService.answer("{\"ret\":0,\"billno\":\"BILL-7\",\"balance\":40}");
    const Outcome outcome = check(*handler, record(600, "gem60"));
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ("gem60", outcome.result.mProductID);
    EXPECT_EQ("25abcdef", outcome.result.mOrderSerial);
    EXPECT_EQ("0:BILL-7:40:600", outcome.result.mTransactionID);
    EXPECT_EQ(600, outcome.result.mMoney);
    EXPECT_EQ(1, outcome.result.mQuantity);
    expectSignedRequest("", 6, kTencentKey);
    EXPECT_EQ("session_id=openid;session_type=kp_actoken;org_loc=%2Fmpay%2Fpay_m",
              mService.requests()[0].mHeaders.at("cookie"));
}

// An amount below 100 is raised to one whole unit: 50 is asked as 1 and recorded as 100. An amount
// of 100 or more is divided down: 250 is asked as 2, but 250 is still recorded. Only the exact
// platform "qq" gets the openid cookie, so "QQ" and "wx" both get the hy_gameid one.
TEST_F(BalancePaymentTest, TencentRaisesSmallAmountsAndPicksTheCookieByPlatform)
{
    auto handler = make("PT_Tencent", section("AppID", "AppKey", kTencentKey));
    mService.answer("{\"ret\":0,\"billno\":\"B\",\"balance\":1}");
    const struct {
        int amt;
        const char* product;
        const char* platform;
        const char* askedAmt;
        const char* transactionID;
        const char* cookie;
    } cases[] = {
        {50, "tiny", "qq", "1", "0:B:1:100", "session_id=openid;session_type=kp_actoken;org_loc=%2Fmpay%2Fpay_m"},
        {250, "mid", "QQ", "2", "0:B:1:250", "session_id=hy_gameid;session_type=wc_actoken;org_loc=%2Fmpay%2Fpay_m"},
        {600, "gem60", "wx", "6", "0:B:1:600", "session_id=hy_gameid;session_type=wc_actoken;org_loc=%2Fmpay%2Fpay_m"},
    };
    // The service keeps every request across iterations, so the count grows by one per case and
    // the newest request is the last one.
    size_t seen = 0;
    for (const auto& c : cases) {
        const Outcome outcome = check(*handler, record(c.amt, c.product, c.platform));
        EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult) << c.amt;
        EXPECT_EQ(c.transactionID, outcome.result.mTransactionID) << c.amt;
        const auto requests = mService.requests();
        ASSERT_EQ(++seen, requests.size());
        EXPECT_EQ(c.askedAmt, queryOf(requests.back().mTarget)["amt"]) << c.amt;
        EXPECT_EQ(c.cookie, requests.back().mHeaders.at("cookie")) << c.amt;
    }
}

TEST_F(BalancePaymentTest, YYBAsksForTheAmountAsItIs)
{
    // YYB sends the record's amount unchanged, so 600 goes out as amt=600, not 6.
    auto handler = make("PT_YYB", section("YYB_AppID", "YYB_AppKey", kYYBKey), true);
    mService.answer("{\"ret\":0,\"billno\":\"Y-1\",\"balance\":0}");
    const Outcome outcome = check(*handler, record(600, "gem60"));
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ("0:Y-1:0:600", outcome.result.mTransactionID);
    // Debug mode does not move YYB to the debug address.
    expectSignedRequest("", 600, kYYBKey);
}

// For Tencent, debug mode switches to VerifyUrl_Debug. The signature is still computed over the
// path without /debug.
TEST_F(BalancePaymentTest, TencentInDebugModeAsksTheDebugService)
{
    auto handler = make("PT_Tencent", section("AppID", "AppKey", kTencentKey), true);
    mService.answer("{\"ret\":0,\"billno\":\"D\",\"balance\":0}");
    EXPECT_EQ(PaySystem::RT_Ok, check(*handler, record(600, "gem60")).result.mResult);
    expectSignedRequest("/debug", 6, kTencentKey);
}

// The same answer serves both checks in each case, because it stays set until answer() is called
// again. Balance too low is postponed by Tencent but reported as RT_NotEnough by YYB. Other
// failures make Tencent return false, while YYB always returns true.
TEST_F(BalancePaymentTest, AnswersAndRefusalsOfBothChannels)
{
    auto tencent = make("PT_Tencent", section("AppID", "AppKey", kTencentKey));
    auto yyb = make("PT_YYB", section("YYB_AppID", "YYB_AppKey", kYYBKey));
    const struct {
        const char* what;
        std::string answer;
        PaySystem::ResultType tencent;
        bool tencentReturns;
        PaySystem::ResultType yyb;
    } cases[] = {
        {"balance too low", "{\"ret\":1004}", PaySystem::RT_Processing, true, PaySystem::RT_NotEnough},
        {"another refusal", "{\"ret\":1018,\"msg\":\"login expired\"}", PaySystem::RT_NotPurchased, false,
         PaySystem::RT_NotPurchased},
        {"no JSON", "Service Unavailable", PaySystem::RT_NotPurchased, false, PaySystem::RT_NotPurchased},
        {"no ret", "{\"billno\":\"B\",\"balance\":1}", PaySystem::RT_NotPurchased, false, PaySystem::RT_NotPurchased},
        {"ret in text", "{\"ret\":\"0\"}", PaySystem::RT_NotPurchased, false, PaySystem::RT_NotPurchased},
        {"null", "null", PaySystem::RT_NotPurchased, false, PaySystem::RT_NotPurchased},
        {"a billno of another type", "{\"ret\":0,\"billno\":7,\"balance\":1}", PaySystem::RT_NotPurchased, false,
         PaySystem::RT_NotPurchased},
    };
    for (const auto& c : cases) {
        mService.answer(c.answer);
        const Outcome t = check(*tencent, record(600, "gem60"));
        EXPECT_EQ(c.tencent, t.result.mResult) << c.what;
        EXPECT_EQ(c.tencentReturns, t.returned) << c.what;
        const Outcome y = check(*yyb, record(600, "gem60"));
        EXPECT_EQ(c.yyb, y.result.mResult) << c.what;
        EXPECT_TRUE(y.returned) << c.what;
    }

    // On a closed connection both channels refuse, with Tencent returning false and YYB returning
    // true. The log check passes if either call logs the curl message.
    mService.closeWithoutAnswer();
    CaptureStdout capture;
    const Outcome t = check(*tencent, record(600, "gem60"));
    EXPECT_EQ(PaySystem::RT_NotPurchased, t.result.mResult);
    EXPECT_FALSE(t.returned);
    const Outcome y = check(*yyb, record(600, "gem60"));
    EXPECT_EQ(PaySystem::RT_NotPurchased, y.result.mResult);
    EXPECT_TRUE(y.returned);
    EXPECT_NE(std::string::npos, capture.take().find("curl request is error"));
}

// Every one of these cases is refused before any request is made, which is why the request count
// at the end is zero. Note that the YYB amount 6 is the Tencent-style amount, which YYB rejects
// against a price of 600.
TEST_F(BalancePaymentTest, RecordsThatCannotBeChargedNeverReachTheService)
{
    auto tencent = make("PT_Tencent", section("AppID", "AppKey", kTencentKey));
    auto yyb = make("PT_YYB", section("YYB_AppID", "YYB_AppKey", kYYBKey));
    auto noKey = make("PT_Tencent", section("AppID", "AppKey", ""));
    std::string wrongType = record(600, "gem60");
    // This replaces the ten characters of "OPENID01", quotes included, with the number 5, turning
    // openid into a JSON number. If the record ever lacks that text, find returns npos and replace
    // throws.
    wrongType.replace(wrongType.find("\"OPENID01\""), 10, "5");
    mService.answer("{\"ret\":0,\"billno\":\"B\",\"balance\":1}");
    const struct {
        const char* what;
        PaySystemHandler* handler;
        std::string record;
    } cases[] = {
        {"Tencent: an amount that is not the price", tencent.get(), record(500, "gem60")},
        {"YYB: an amount that is not the price", yyb.get(), record(6, "gem60")},
        {"Tencent: a product not configured", tencent.get(), record(600, "gem999")},
        {"YYB: a product not configured", yyb.get(), record(600, "gem999")},
        {"Tencent: a member of the wrong type", tencent.get(), wrongType},
        {"YYB: a member of the wrong type", yyb.get(), wrongType},
        {"Tencent: a record that is no JSON", tencent.get(), "amt=600"},
        {"YYB: a record that is no JSON", yyb.get(), "amt=600"},
        {"no app key configured", noKey.get(), record(600, "gem60")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PaySystem::RT_NotPurchased, check(*c.handler, c.record).result.mResult) << c.what;
    }
    EXPECT_EQ(0u, mService.requestCount());
}

TEST_F(BalancePaymentTest, LogsShowNoKeyTokenOrSignature)
{
    // Capture starts before the handler is made, so anything logged at startup is checked as well.
    CaptureStdout capture;
    auto tencent = make("PT_Tencent", section("AppID", "AppKey", kTencentKey));
    mService.answer("{\"ret\":0,\"billno\":\"B\",\"balance\":1}");
    EXPECT_EQ(PaySystem::RT_Ok, check(*tencent, record(600, "gem60")).result.mResult);
    // sig is read from the recorded request before the output is searched, because its value
    // changes with ts on every run.
    const std::string sig = queryOf(mService.requests().at(0).mTarget)["sig"];
    const std::string out = capture.take();
    // The openid must be logged, which shows the capture really holds the handler's output. The
    // key, the tokens and the signature must not appear in it.
    EXPECT_NE(std::string::npos, out.find("OPENID01")) << out;
    for (const std::string& secret :
         {std::string(kTencentKey), std::string("key-from-the-client"), std::string("OPENKEY-SECRET"),
          std::string("PFKEY-SECRET"), std::string("PAYTOKEN-SECRET"), sig}) {
        EXPECT_EQ(std::string::npos, out.find(secret)) << secret;
    }
}

TEST(BalancePayment, SigningStringAndUrlEncoding)
{
    // The signing string starts with GET, the encoded path and the encoded query, joined by '&'.
    // find returning 0 means that is its prefix.
    EXPECT_EQ(0u, BalancePaymentHandler::buildSigningString("/mpay/pay_m", "amt=1&appid=a&openid=b")
                      .find("GET&%2Fmpay%2Fpay_m&amt%3D1%26appid%3Da"));
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"az-AZ_09.~", "az-AZ_09.~"},         {"a b", "a+b"},
        {"/+=&%", "%2F%2B%3D%26%25"},         {"\xE4\xB8\x80", "%E4%B8%80"},
        {std::string("\0\x7f", 2), "%00%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, BalancePaymentHandler::UrlEncode(c.in));
        // The handler's encoder and the test helper must agree, since expectSignedRequest relies
        // on the helper to recompute the handler's signature.
        EXPECT_EQ(c.out, urlEncode(c.in));
    }
    // sign adds the '&' to the key itself, so the caller passes the bare app key.
    EXPECT_EQ(hmacSha1Base64("GET&x", "k&"), BalancePaymentHandler::sign("GET&x", "k"));
}

TEST(StoreHandlers, RefuseNotificationsAndAnswerInTheirForm)
{
    // Handlers come straight from the factory with no startup, so these answers hold even without
    // configuration. App Store is the only one that creates no order serials. Tencent and YYB
    // answer with ErrorCode "1" on success and "0" on failure, while the other two answer with an
    // empty string.
    const struct {
        const char* name;
        bool makesSerials;
        const char* success;
        const char* failure;
    } cases[] = {
        {"PT_AppStore", false, "", ""},
        {"PT_GooglePlay", true, "", ""},
        {"PT_Tencent", true, "{\"ErrorCode\":\"1\",\"ErrorDesc\":\"\xBD\xD3\xCA\xD5\xB3\xC9\xB9\xA6\"}",
         "{\"ErrorCode\":\"0\",\"ErrorDesc\":\"\xBD\xD3\xCA\xD5\xCA\xA7\xB0\xDC\"}"},
        {"PT_YYB", true, "{\"ErrorCode\":\"1\",\"ErrorDesc\":\"\xBD\xD3\xCA\xD5\xB3\xC9\xB9\xA6\"}",
         "{\"ErrorCode\":\"0\",\"ErrorDesc\":\"\xBD\xD3\xCA\xD5\xCA\xA7\xB0\xDC\"}"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(c.name));
        ASSERT_TRUE(handler) << c.name;
        PaySystem::Result result;
        // A notification with null arguments is refused and leaves mResult at RT_Unknown.
        EXPECT_FALSE(handler->handleRequest(nullptr, nullptr, &result)) << c.name;
        EXPECT_EQ(PaySystem::RT_Unknown, result.mResult) << c.name;
        EXPECT_TRUE(handler->needPay()) << c.name;
        EXPECT_EQ(c.makesSerials, handler->needCreateOrderSerial()) << c.name;
        EXPECT_EQ(c.success, handler->genResponseString(true)) << c.name;
        EXPECT_EQ(c.failure, handler->genResponseString(false)) << c.name;
    }
}

TEST(StoreHandlers, SettingsOfTheWrongTypeFailStartup)
{
    const struct {
        const char* name;
        const char* key;
    } cases[] = {{"PT_GooglePlay", "AppKey"},
                 {"PT_Tencent", "AppKey"},
                 {"PT_YYB", "YYB_AppKey"},
                 {"PT_Tencent", "VerifyUrl"},
                 {"PT_AppStore", "VerifyTimeoutMs"}};
    // An array setting makes startup throw a std::exception. A boolean in the same place is
    // accepted. The VerifyTimeoutMs case skips that second call, so the boolean form of the
    // time-out is never tried.
    for (const auto& c : cases) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(c.name));
        Json::Value section(Json::objectValue);
        section[c.key] = Json::Value(Json::arrayValue);
        EXPECT_THROW(handler->startup(false, section), std::exception) << c.name << " " << c.key;
        // Booleans read as their text.
        section[c.key] = true;
        if (std::string(c.key) != "VerifyTimeoutMs") {
            EXPECT_NO_THROW(handler->startup(false, section)) << c.name << " " << c.key;
        }
    }
}

}  // namespace
