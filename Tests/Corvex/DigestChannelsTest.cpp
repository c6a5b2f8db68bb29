// The channels with digest rules of their own: those that sign a fixed layout
// of their fields (UC, TB, LJ, Proxy, Gbomb, BaiDu, MuZhiWan) and those that
// sign their sorted parameters (YWWY, XY, 360, CMGEIOS, Mi). Each channel's
// signing string is written out here from its protocol, and digests come from
// OpenSSL, so a fault in the handlers' shared layout code cannot hide on both
// sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "ChannelNotification.h"
#include "ChannelSigning.h"
#include "ConsoleLogger.h"
#include "PaySystemHandler.h"
#include "WireBytes.h"

namespace {

using namespace ChannelNotification;
using ChannelSigning::cmgeSigning;
using ChannelSigning::miSigning;
using Engine::HTTP::HttpRequest;
using WireBytes::base64;
using WireBytes::hmacSha1Hex;
using WireBytes::md5Hex;
using WireBytes::sha1Hex;

// The key every handler is configured with unless a test passes another. It signs the well-formed
// notifications, and the credit test checks that no log ever holds it.
const char* const kKey = "Sh4red-Key";
// Used in three places: the PT_BaiDu settings section, the AppID field of its payment, and each
// reply that baiDuReply builds. Changing it here moves all three together.
const char* const kBaiDuAppID = "1234567";

// BaiDu's GBK reply messages.
const char* const kBaiDuSucceeded = "\xB3\xC9\xB9\xA6";
// The message of result code 4. It is expected when a field the handler needs is absent or
// unreadable, the signature included.
const char* const kBaiDuBadParameters = "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3";
// The message of result code 2, expected when a notification's AppID is not the configured one.
const char* const kBaiDuBadAppID = "AppID\xCE\xDE\xD0\xA7";
// The message of result code 3, expected for a refused signature.
const char* const kBaiDuBadSign = "Sign\xCE\xDE\xD0\xA7";

// Looks a field up by name and yields the empty string when it is absent. Each layout below
// therefore still forms a string for a partial parameter set, which the UC test with no data
// relies on.
std::string v(const Params& p, const char* name)
{
    auto it = p.find(name);
    return it == p.end() ? "" : it->second;
}

// The signing strings, each as its channel writes it.
std::string tbSigning(const Params& p, const std::string& key)
{
    // Fields are labelled and joined by "&" in this fixed order, whatever order the map holds them
    // in. The key goes last as "&key=".
    return "source=" + v(p, "source") + "&trade_no=" + v(p, "trade_no") + "&amount=" + v(p, "amount") +
           "&partner=" + v(p, "partner") + "&paydes=" + v(p, "paydes") + "&debug=" + v(p, "debug") +
           "&tborder=" + v(p, "tborder") + "&key=" + key;
}

std::string ljSigning(const Params& p, const std::string& key)
{
    // Bare values run together with no names or separators. channelCode is sent with the payment
    // but left out of the signature.
    return v(p, "orderId") + v(p, "price") + v(p, "callbackInfo") + key;
}

std::string proxySigning(const Params& p, const std::string& key)
{
    // The same bare joining: the payment's five fields in this order, then the key.
    return v(p, "pid") + v(p, "gold") + v(p, "timestamp") + v(p, "orderID") + v(p, "orderSerial") + key;
}

std::string gbombSigning(const Params& p, const std::string& key)
{
    // Labelled and "&"-joined like tbSigning, but the key follows callback_info directly, with no
    // label or separator.
    return "account=" + v(p, "account") + "&money=" + v(p, "money") + "&extradata=" + v(p, "extradata") +
           "&order_id=" + v(p, "order_id") + "&item_id=" + v(p, "item_id") + "&pay_time=" + v(p, "pay_time") +
           "&server_id=" + v(p, "server_id") + "&callback_info=" + v(p, "callback_info") + key;
}

std::string muZhiWanSigning(const Params& p, const std::string& key)
{
    // Eight bare values, then the key. The names must match the form fields exactly, "extern"
    // included.
    return v(p, "appkey") + v(p, "orderID") + v(p, "productName") + v(p, "productDesc") + v(p, "productID") +
           v(p, "money") + v(p, "uid") + v(p, "extern") + key;
}

std::string ucSigning(const Params& p, const std::string& key)
{
    // Each pair is written name=value with nothing between pairs, e.g. "accountId=a1amount=0.29…",
    // and the key is appended bare. Absent fields still contribute their names.
    return "accountId=" + v(p, "accountId") + "amount=" + v(p, "amount") + "callbackInfo=" + v(p, "callbackInfo") +
           "cpOrderId=" + v(p, "cpOrderId") + "creator=" + v(p, "creator") + "failedDesc=" + v(p, "failedDesc") +
           "gameId=" + v(p, "gameId") + "orderId=" + v(p, "orderId") + "orderStatus=" + v(p, "orderStatus") +
           "payWay=" + v(p, "payWay") + key;
}

std::string baiDuSigning(const Params& p, const std::string& key)
{
    // Content is signed as sent, in its base64 form, not as the decoded JSON.
    return v(p, "AppID") + v(p, "OrderSerial") + v(p, "CooperatorOrderSerial") + v(p, "Content") + key;
}

std::string ywwySigning(const Params& p, const std::string& key)
{
    std::string text;
    // The loop relies on Params iterating in name order. For input {b, a, c, money}, the YWWY case
    // expects "a=1&b=2&money=6&key=" followed by the key.
    for (const auto& f : p) {
        // Empty values and the signature field are skipped.
        if (!f.second.empty() && f.first != "sign") {
            text += f.first + "=" + f.second + "&";
        }
    }
    // The trailing "&" from the last field stays, so the key is joined as "&key=".
    return text + "key=" + key;
}

std::string xySigning(const Params& p, const std::string& key)
{
    // The key comes first, with no separator before the first name.
    std::string text = key;
    for (const auto& f : p) {
        // Unlike ywwySigning, empty values are kept, giving e.g. "a=" in "a=&amount=6&b=1".
        if (f.first != "sig" && f.first != "sign") {
            text += f.first + "=" + f.second + "&";
        }
    }
    // Strips the last "&". With no fields at all the string is just the key, so this removes the
    // key's own last character; the XY case with empty parameters signs exactly that text.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string qihooSigning(const Params& p, const std::string& key)
{
    std::string text;
    for (const auto& f : p) {
        // Only values go in, in name order, each followed by "#"; empty values, sign and
        // sign_return are dropped. For the 360 case's fields this gives
        // "1#app360#u#success#o#p#md5#" before the key.
        if (!f.second.empty() && f.first != "sign" && f.first != "sign_return") {
            text += f.second + "#";
        }
    }
    return text + key;
}

// The common shape of the local layouts and of cmgeSigning and miSigning, so a Channel row can
// hold any of them.
typedef std::string (*Signing)(const Params&, const std::string&);

// UC's body: the signature and the fields under "data".
std::string ucBody(const Params& data, const std::string& sign)
{
    // Every field becomes a JSON string under "data", next to "sign" at the top level. requestOf
    // posts this as an application/json body.
    Json::Value root(Json::objectValue);
    root["sign"] = sign;
    root["data"] = Json::Value(Json::objectValue);
    for (const auto& field : data) {
        root["data"][field.first] = field.second;
    }
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, root);
}

std::string baiDuReply(int code, const std::string& message, const std::string& key = kKey)
{
    // The reply text is built by hand so its field order and spacing are fixed. Sign is the MD5 of
    // the AppID, the decimal code and the key, e.g. code 3 signs "1234567" + "3" + key. The no-key
    // test passes an empty key here.
    return std::string("{\"AppID\":\"") + kBaiDuAppID + "\",\"ResultCode\":" + std::to_string(code) +
           ",\"ResultMsg\":\"" + message + "\",\"Sign\":\"" + md5Hex(kBaiDuAppID + std::to_string(code) + key) +
           "\",\"Content\":\"\"}";
}

std::string baiDuContent(const std::string& json)
{
    // A notification's Content field carries its JSON base64-encoded; the tests build it through
    // here.
    return base64(json);
}

// Which digest signatureOf applies to a channel's signing string.
enum Digest {
    DG_MD5,
    DG_SHA1,
    DG_HMAC_SHA1,
};

// How requestOf sends the fields: as form parameters, or as the UC JSON body.
enum Shape {
    SH_Form,    // the fields and the signature as form parameters
    SH_UcJson,  // UC's JSON body
};

// One row per channel. It says how to configure the handler, how to sign and send its payment, and
// what the handler must answer and log in return.
struct Channel {
    // The handler name given to createHandler. channelName strips its first three characters to
    // make the test name.
    const char* registration;
    // The tag logLinesOf filters the handler's log lines by.
    const char* logTag;
    // The name of the setting that holds the key in the settings section.
    const char* keySetting;
    std::string settings;  // the section without the key
    Shape shape;
    Signing signing;
    Digest digest;
    // The parameter name the signature is sent under in form requests. "Sign" belongs only to the
    // BaiDu row, and the tests use it to pick that row out.
    const char* signField;
    // A payment the handler must credit when it is signed with kKey.
    Params payment;
    // What the credited payment carries; purchaseDate 0 means "now".
    int money;
    // transactionID is compared whole with the credited result. Each channel composes it from
    // different fields; UC, for example, gives "1:ORD-UC-1:UC-9:29".
    std::string transactionID, orderSerial, productID;
    int purchaseDate;
    std::string successReply;
    // The reply to a refused signature, and the one made for a payment that
    // could not be stored.
    std::string refusedReply, storeFailedReply;
    // The line a refused signature logs ({sign}: what was received, {body}:
    // the signing string without the key, as logged); empty when none.
    std::string signFailureLine;
    // The log level the refusal line is searched at.
    const char* signFailureLevel;
};

// Lets gtest print a parameter by its registration name in failure output.
void PrintTo(const Channel& channel, std::ostream* out)
{
    *out << channel.registration;
}

// Builds the channel's signing string with the given key, then digests it; for HMAC-SHA1 the same
// key also keys the HMAC. DG_MD5 breaks out of the switch to the final MD5, so every enumerator
// has a path.
std::string signatureOf(const Channel& c, const Params& params, const std::string& key)
{
    std::string text = c.signing(params, key);
    switch (c.digest) {
    case DG_SHA1:
        return sha1Hex(text);
    case DG_HMAC_SHA1:
        return hmacSha1Hex(text, key);
    case DG_MD5:
        break;
    }
    return md5Hex(text);
}

std::unique_ptr<HttpRequest> requestOf(const Channel& c, const Params& params, const std::string& sign)
{
    // UC reads its fields and signature from a JSON body, not from form parameters.
    if (c.shape == SH_UcJson) {
        return parseRequest(postRequest(ucBody(params, sign), "application/json"));
    }
    // Copying leaves the caller's params unchanged. The signature is set under signField,
    // replacing any value already there.
    Params withSign = params;
    withSign[c.signField] = sign;
    return ChannelNotification::parse(withSign);
}

std::unique_ptr<PaySystemHandler> handlerOf(const Channel& c, const std::string& key = kKey,
                                            std::string* startupLog = nullptr)
{
    // sectionOf parses the row's settings JSON. The key is added only if non-empty, so an empty
    // key leaves the setting absent, as the no-key test needs.
    Json::Value section = sectionOf(c.settings);
    if (!key.empty()) {
        section[c.keySetting] = key;
    }
    // false turns debug off; the UC debug test passes true to read the "_Debug" settings.
    return createHandler(c.registration, section, false, startupLog);
}

std::string filled(std::string line, const std::string& sign, const std::string& body)
{
    // Replaces the first "{sign}", then the first "{body}". A line with neither, such as "sign is
    // error", comes back unchanged.
    for (const auto& slot :
         {std::make_pair(std::string("{sign}"), sign), std::make_pair(std::string("{body}"), body)}) {
        size_t at = line.find(slot.first);
        if (at != std::string::npos) {
            line.replace(at, slot.first.size(), slot.second);
        }
    }
    return line;
}

// Gbomb's refusal line carries both the received signature and the signing string.
const std::string kGbombBodyPrefix = "Gbomb MD5 error sign {sign} body {body}";

std::vector<Channel> fixedLayoutChannels()
{
    // OrderStatus 1 marks the payment as paid; the unpaid test sends 0 or no status instead.
    const std::string baiDuContentPaid =
        baiDuContent("{\"OrderMoney\":\"6.00\",\"MerchandiseName\":\"gold_60\",\"OrderStatus\":1}");
    // Each row lists Channel's fields in declaration order. The money values show how each channel
    // scales an amount: UC reads "0.29" as 29, TB "12.99" as 12, Gbomb "19.99" as 199, MuZhiWan
    // "6" as 600, and BaiDu "6.00" in its Content as 600.
    return {
        {"PT_UCAndroid",
         "Handler_UC",
         "ApiKey",
         "{\"GameID\": \"123456\"}",
         SH_UcJson,
         ucSigning,
         DG_MD5,
         "sign",
         {{"accountId", "a1"},
          {"amount", "0.29"},
          {"callbackInfo", "gold_60"},
          {"cpOrderId", "ORD-UC-1"},
          {"creator", "JY"},
          {"failedDesc", ""},
          {"gameId", "123456"},
          {"orderId", "UC-9"},
          {"orderStatus", "S"},
          {"payWay", "1"}},
         29,
         "1:ORD-UC-1:UC-9:29",
         "ORD-UC-1",
         "gold_60",
         0,
         "SUCCESS",
         "FAILURE",
         "FAILURE",
         "UC callback sign failed.",
         "ERROR"},
        {"PT_TB",
         "Handler_TB",
         "AppKey",
         "{\"AppID\": \"tb-app\"}",
         SH_Form,
         tbSigning,
         DG_MD5,
         "sign",
         {{"source", "tb"},
          {"trade_no", "T-9001"},
          {"amount", "12.99"},
          {"partner", "p1"},
          {"paydes", "ORD-TB-1"},
          {"debug", "0"},
          {"tborder", "TB-77"}},
         12,
         "T-9001-ORD-TB-1-12.99",
         "ORD-TB-1",
         "",
         0,
         "{\"status\":\"success\"}",
         "{\"status\":\"failed\"}",
         "{\"status\":\"failed\"}",
         "Sign failed. [{sign}]",
         "ERROR"},
        {"PT_LJ",
         "Handler_LJ",
         "AppKey",
         "{}",
         SH_Form,
         ljSigning,
         DG_MD5,
         "sign",
         {{"orderId", "LJ-55"}, {"price", "12.99"}, {"channelCode", "ch9"}, {"callbackInfo", base64("ORD-LJ-1")}},
         12,
         "LJ-55:12.99",
         "ORD-LJ-1",
         "",
         0,
         "success",
         "failure",
         "failure",
         "Callback sign failed.",
         "ERROR"},
        {"PT_Proxy",
         "Handler_Proxy",
         "AppKey",
         "{}",
         SH_Form,
         proxySigning,
         DG_SHA1,
         "sign",
         {{"pid", "p7"},
          {"gold", "1.99"},
          {"timestamp", "1700000001"},
          {"orderID", "PX-1"},
          {"orderSerial", "ORD-PX-1"}},
         100,
         "PX-1:1.99:p7:1700000001",
         "ORD-PX-1",
         "",
         0,
         "success",
         "failure",
         "failure",
         "sign failed.",
         "ERROR"},
        {"PT_Gbomb",
         "Handler_GB",
         "key",
         "{}",
         SH_Form,
         gbombSigning,
         DG_MD5,
         "sign",
         {{"server_id", "3"},
          {"callback_info", "ORD-GB-1"},
          {"item_id", "gold_60"},
          {"account", "acc"},
          {"order_id", "GB-5"},
          {"money", "19.99"},
          {"pay_time", "1700000002"},
          {"extradata", "x"}},
         199,
         "Gbomb:GB-5:1700000002",
         "ORD-GB-1",
         "gold_60",
         1700000002,
         "{\"retCode\":\"1\",\"retMsg\":\"succ\"}",
         "{\"retCode\":\"0\",\"retMsg\":\"fail\"}",
         "{\"retCode\":\"0\",\"retMsg\":\"fail\"}",
         kGbombBodyPrefix,
         "ERROR"},
        {"PT_MuZhiWan",
         "Handler_MuZhiWan",
         "VerityKey",
         "{}",
         SH_Form,
         muZhiWanSigning,
         DG_MD5,
         "sign",
         {{"appkey", "mzw-app"},
          {"orderID", "MZW-1"},
          {"productName", "Gold"},
          {"productDesc", "60 gold"},
          {"productID", "gold_60"},
          {"money", "6"},
          {"uid", "u1"},
          {"extern", "ORD-MZW-1"}},
         600,
         "MZW-1",
         "ORD-MZW-1",
         "gold_60",
         0,
         "SUCCESS",
         "FAILURE",
         "FAILURE",
         "Verity code : sign is error!!!",
         "LOG"},
        {"PT_BaiDu",
         "Handler_BaiDu",
         "SecretKey",
         std::string("{\"AppID\": \"") + kBaiDuAppID + "\"}",
         SH_Form,
         baiDuSigning,
         DG_MD5,
         "Sign",
         {{"AppID", kBaiDuAppID},
          {"OrderSerial", "BD-1"},
          {"CooperatorOrderSerial", "ORD-BD-1"},
          {"Content", baiDuContentPaid}},
         600,
         "1:ORD-BD-1:BD-1:600",
         "ORD-BD-1",
         "gold_60",
         0,
         baiDuReply(1, kBaiDuSucceeded),
         baiDuReply(3, kBaiDuBadSign),
         baiDuReply(4, "unknown"),
         "",
         "LOG"},
    };
}

// These channels take their signing strings from their parameters in name order. Money is read
// differently per channel here too: YWWY and 360 take "600" as 600, while CMGEIOS takes "6" as 6.
std::vector<Channel> sortedParameterChannels()
{
    return {
        {"PT_YWWY",
         "Handler_YWWY",
         "AppKey",
         "{\"AppID\": \"yw\"}",
         SH_Form,
         ywwySigning,
         DG_SHA1,
         "sign",
         {{"appid", "yw-app"},
          {"money", "600"},
          {"app_order_id", "ORD-YW-1"},
          {"orderid", "YW-3"},
          {"productid", "gold_60"},
          {"userid", "u"},
          {"ordertime", "1700000003"},
          {"customdata", ""}},
         600,
         "yw-app:gold_60:ORD-YW-1:YW-3:600:600",
         "ORD-YW-1",
         "gold_60",
         0,
         "SUCCESS",
         "FAILURE",
         "FAILURE",
         "Sign failed. [{sign}]",
         "ERROR"},
        {"PT_XY",
         "Handler_XY",
         "AppKey",
         "{}",
         SH_Form,
         xySigning,
         DG_MD5,
         "sign",
         {{"orderid", "XY-7"},
          {"amount", "0.29"},
          {"extra", "ORD-XY-1"},
          {"uid", "u"},
          {"serverid", ""},
          {"ts", "1700000004"}},
         29,
         "XY-7-ORD-XY-1-0.29",
         "ORD-XY-1",
         "",
         0,
         "{\"ret\":0, \"msg\":\"\"}",
         "{\"ret\":8, \"msg\":\"\"}",
         "{\"ret\":8, \"msg\":\"\"}",
         "Sign failed. [{sign}]",
         "ERROR"},
        {"PT_360",
         "Handler_360",
         "SecretKey",
         "{\"AppKey\": \"app360\"}",
         SH_Form,
         qihooSigning,
         DG_MD5,
         "sign",
         {{"app_key", "app360"},
          {"product_id", "gold_60"},
          {"app_uid", "u1"},
          {"order_id", "Q-1"},
          {"sign_type", "md5"},
          {"gateway_flag", "success"},
          {"sign_return", "r"},
          {"amount", "600"},
          {"app_order_id", "ORD-360-1"},
          {"app_ext1", ""}},
         600,
         "1:ORD-360-1:Q-1:600",
         "ORD-360-1",
         "gold_60",
         0,
         "ok",
         "error",
         "error",
         "sign is error",
         "LOG"},
        {"PT_CMGEIOS",
         "Handler_CMGEIOS",
         "AppKey",
         "{}",
         SH_Form,
         cmgeSigning,
         DG_MD5,
         "sign",
         {{"orderId", "CM-1"},
          {"orderStatus", "SUCCESS"},
          {"amount", "6"},
          {"callBackInfo", "gold_60:ORD-CM-1"},
          {"payTime", "1700000005"},
          {"openId", "o"},
          {"remark", ""}},
         6,
         "1700000005:ORD-CM-1:CM-1:6",
         "ORD-CM-1",
         "gold_60",
         0,
         "success",
         "failure",
         "failure",
         "sign is error",
         "LOG"},
        {"PT_Mi",
         "Handler_Mi",
         "SecretKey",
         "{\"AppId\": \"2882303761517\"}",
         SH_Form,
         miSigning,
         DG_HMAC_SHA1,
         "signature",
         {{"appId", "2882303761517"},
          {"cpOrderId", "ORD-MI-1"},
          {"cpUserInfo", "info"},
          {"uid", "u9"},
          {"orderId", "MI-1"},
          {"orderStatus", "TRADE_SUCCESS"},
          {"payFee", "600"},
          {"productCode", "gold_60"},
          {"productName", "Gold 60"},
          {"productCount", "1"},
          {"payTime", "2026-12-14 10:00:00"}},
         600,
         "2026-12-14 10:00:00:ORD-MI-1:MI-1:600",
         "ORD-MI-1",
         "Gold 60",
         0,
         "{\"errcode\":200}",
         "{\"errcode\":1525}",
         "{\"errcode\":1525}",
         "",
         "LOG"},
    };
}

// Both tables together, for lookup by registration in the non-parameterised tests.
std::vector<Channel> allChannels()
{
    std::vector<Channel> all = fixedLayoutChannels();
    for (Channel& c : sortedParameterChannels()) {
        all.push_back(c);
    }
    return all;
}

// A parameterised fixture: each TEST_P runs once for every row of both instantiations below.
class DigestChannel : public ::testing::TestWithParam<Channel> {};

TEST_P(DigestChannel, CreditsACorrectlySignedNotification)
{
    const Channel& c = GetParam();
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    ASSERT_NE(nullptr, handler);
    // Each digest channel must report true for needCreateOrderSerial and false for needPay.
    EXPECT_TRUE(handler->needCreateOrderSerial());
    EXPECT_FALSE(handler->needPay());

    std::unique_ptr<HttpRequest> request = requestOf(c, c.payment, signatureOf(c, c.payment, kKey));
    // before and after bracket the handling, so a purchase date taken from the clock must fall
    // between them.
    time_t before = time(nullptr);
    Outcome outcome = handle(*handler, request.get());
    time_t after = time(nullptr);

    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ(c.money, outcome.result.mMoney);
    EXPECT_EQ(c.transactionID, outcome.result.mTransactionID);
    EXPECT_EQ(c.orderSerial, outcome.result.mOrderSerial);
    EXPECT_EQ(c.productID, outcome.result.mProductID);
    EXPECT_EQ(1, outcome.result.mQuantity);
    // A nonzero purchaseDate must be copied exactly; in these rows only Gbomb's pay_time has one.
    // Otherwise the clock time is expected.
    if (c.purchaseDate != 0) {
        EXPECT_EQ(c.purchaseDate, outcome.result.mPurchaseDate);
    } else {
        EXPECT_GE(outcome.result.mPurchaseDate, before);
        EXPECT_LE(outcome.result.mPurchaseDate, after);
    }
    // reply is what is sent for a stored payment; failureReply is what is sent if storing fails.
    EXPECT_EQ(c.successReply, outcome.reply);
    // A payment the database could not take is answered so that the channel
    // sends it again.
    EXPECT_EQ(c.storeFailedReply, outcome.failureReply);
    // The key never reaches the log.
    EXPECT_EQ(std::string::npos, outcome.log.find(kKey)) << outcome.log;
}

TEST_P(DigestChannel, RefusesAWrongSignatureWithItsFailureReply)
{
    const Channel& c = GetParam();
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    ASSERT_NE(nullptr, handler);

    // The valid signature, from which each wrong one below is derived.
    const std::string good = signatureOf(c, c.payment, kKey);
    // The same digest in upper-case hex. Expecting it to be refused shows the comparison is
    // case-sensitive.
    std::string upper = good;
    for (char& ch : upper) {
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    }
    std::string lastDigitChanged = good;
    // Changes only the last hex digit: to '1' if it was '0', and to '0' otherwise.
    lastDigitChanged.back() = lastDigitChanged.back() == '0' ? '1' : '0';
    Params otherPayment = c.payment;
    // Appends "1" to the first field in name order, so this signature covers other data than what
    // is sent.
    otherPayment.begin()->second += "1";

    // Six refusals in all: upper case, one digit off, another key, other fields, a leading space,
    // and no signature.
    const std::string badSigns[] = {
        upper, lastDigitChanged, signatureOf(c, c.payment, "other-key"), signatureOf(c, otherPayment, kKey), " " + good,
        "",
    };
    for (const std::string& sign : badSigns) {
        // The payment itself is sent unchanged each time; only the signature differs.
        std::unique_ptr<HttpRequest> request = requestOf(c, c.payment, sign);
        Outcome outcome = handle(*handler, request.get());
        EXPECT_FALSE(outcome.accepted) << sign;
        EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult) << sign;
        EXPECT_TRUE(outcome.result.mTransactionID.empty()) << sign;
        // What it said is named in its outcome's log line all the same.
        EXPECT_EQ(c.orderSerial, outcome.result.mReceived.mOrderSerial) << sign;
        EXPECT_EQ(c.transactionID, outcome.result.mReceived.mTransactionID) << sign;
        EXPECT_EQ(c.money, outcome.result.mReceived.mMoney) << sign;
        // BaiDu answers a missing field, its signature too, with a code of its own.
        const bool baiDuMissing = sign.empty() && std::string(c.signField) == "Sign";
        EXPECT_EQ(baiDuMissing ? baiDuReply(4, kBaiDuBadParameters) : c.refusedReply, outcome.reply) << sign;
        // 360 refuses a missing signature before it logs anything.
        if (!c.signFailureLine.empty() && !(sign.empty() && std::string(c.registration) == "PT_360")) {
            std::vector<std::string> lines = logLinesOf(outcome.log, c.logTag, c.signFailureLevel);
            ASSERT_FALSE(lines.empty()) << outcome.log;
            // The expected line puts the received signature in {sign}. It puts the signing string
            // in {body}, built with an empty key and passed through Engine::logText.
            EXPECT_EQ(filled(c.signFailureLine, sign, Engine::logText(c.signing(c.payment, ""))), lines.back());
        }
        // The " " + good case carries the right digest inside what was received, so it is exempt.
        // For every other case, the handler's own expected signature must not reach the log.
        if (sign.find(good) == std::string::npos) {
            EXPECT_EQ(std::string::npos, outcome.log.find(good)) << "the expected signature is never logged";
        }
    }
}

TEST_P(DigestChannel, WithoutAKeyRefusesEveryNotification)
{
    const Channel& c = GetParam();
    std::string startupLog;
    // With an empty key the setting is left out of the section. Startup must then log exactly one
    // ERROR line naming the missing setting.
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c, "", &startupLog);
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(std::vector<std::string>{std::string(c.keySetting) +
                                       " is missing or empty: every notification of this channel will be refused."},
              logLinesOf(startupLog, c.logTag, "ERROR"));

    // Signed with an empty key, which the handler must refuse rather than match.
    std::unique_ptr<HttpRequest> request = requestOf(c, c.payment, signatureOf(c, c.payment, ""));
    Outcome outcome = handle(*handler, request.get());
    EXPECT_FALSE(outcome.accepted);
    EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult);
    // The BaiDu reply's Sign is computed from the handler's key, which is empty here, so
    // baiDuReply is given "" instead of kKey.
    if (c.shape == SH_Form && std::string(c.signField) == "Sign") {
        EXPECT_EQ(baiDuReply(3, kBaiDuBadSign, ""), outcome.reply);
    } else {
        EXPECT_EQ(c.refusedReply, outcome.reply);
    }
}

TEST_P(DigestChannel, ASettingOfTheWrongTypeFailsStartup)
{
    const Channel& c = GetParam();
    Json::Value section = sectionOf(c.settings);
    // A number in the key setting must make startup throw std::runtime_error.
    section[c.keySetting] = 7;
    EXPECT_THROW(createHandler(c.registration, section), std::runtime_error);
    section[c.keySetting] = true;  // read as "true"
    EXPECT_NE(nullptr, createHandler(c.registration, section));
}

TEST_P(DigestChannel, NullRequestOrResultIsRefused)
{
    const Channel& c = GetParam();
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    ASSERT_NE(nullptr, handler);
    PaySystem::Result result;
    // handleRequest returns false both with a null request and, separately, with a null result.
    EXPECT_FALSE(handler->handleRequest(nullptr, nullptr, &result));
    std::unique_ptr<HttpRequest> request = requestOf(c, c.payment, signatureOf(c, c.payment, kKey));
    EXPECT_FALSE(handler->handleRequest(nullptr, request.get(), nullptr));
    // handleTransaction with empty strings and zero also returns false, and leaves the result at
    // RT_NotPurchased.
    EXPECT_FALSE(handler->handleTransaction("", "", 0, &result));
    EXPECT_EQ(PaySystem::RT_NotPurchased, result.mResult);
}

std::string channelName(const ::testing::TestParamInfo<Channel>& info)
{
    // Drops the "PT_" prefix, so "PT_UCAndroid" names its cases UCAndroid.
    return std::string(info.param.registration).substr(3);
}

// Both tables run every TEST_P above, each under its own prefix.
INSTANTIATE_TEST_SUITE_P(FixedLayout, DigestChannel, ::testing::ValuesIn(fixedLayoutChannels()), channelName);
INSTANTIATE_TEST_SUITE_P(SortedParameters, DigestChannel, ::testing::ValuesIn(sortedParameterChannels()), channelName);

const Channel& channel(const std::string& registration)
{
    // The list is built once, on the first call; each lookup is a linear scan of it.
    static const std::vector<Channel> all = allChannels();
    for (const Channel& c : all) {
        if (registration == c.registration) {
            return c;
        }
    }
    // An unknown name is a mistake in the test itself, so it throws instead of returning a row.
    throw std::logic_error("no channel " + registration);
}

// Signs params as the channel does and hands them to a fresh handler.
Outcome signedOutcome(const Channel& c, const Params& params)
{
    // A fresh handler each time, so no state from an earlier notification carries over.
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    std::unique_ptr<HttpRequest> request = requestOf(c, params, signatureOf(c, params, kKey));
    return handle(*handler, request.get());
}

TEST(FixedLayoutChannels, AmountsAreScaledExactlyAndTruncated)
{
    struct Case {
        const char* channel;
        const char* field;
        const char* amount;
        int money;  // -1: refused
    } cases[] = {
        {"PT_UCAndroid", "amount", "0.29", 29}, {"PT_UCAndroid", "amount", "19.99", 1999},
        {"PT_UCAndroid", "amount", "6", 600},   {"PT_UCAndroid", "amount", "-1", -1},
        {"PT_TB", "amount", "12.99", 12},       {"PT_TB", "amount", "abc", -1},
        {"PT_TB", "amount", "3e9", -1},         {"PT_Proxy", "gold", "1.99", 100},
        {"PT_Proxy", "gold", "0.5", 0},         {"PT_Proxy", "gold", "21474837", -1},
        {"PT_Gbomb", "money", "0.29", 2},       {"PT_Gbomb", "money", "19.99", 199},
        {"PT_Gbomb", "money", "6", 60},         {"PT_Gbomb", "money", "inf", -1},
        {"PT_LJ", "price", "12.99", 12},        {"PT_LJ", "price", "1e3", 1},
        {"PT_LJ", "price", "-5", -1},           {"PT_MuZhiWan", "money", "19.99", 1999},
        {"PT_MuZhiWan", "money", "0.29", 29},   {"PT_UCAndroid", "amount", "", -1},
        {"PT_LJ", "price", "x1", -1},           {"PT_Gbomb", "money", ".", -1},
    };
    // Each case replaces one amount and re-signs, so only the reading of the amount can refuse it.
    // UC and MuZhiWan scale by 100 ("19.99" gives 1999), Gbomb by 10 with truncation ("0.29" gives
    // 2). TB and LJ keep the whole part ("12.99" gives 12; LJ reads "1e3" as 1).
    for (const Case& k : cases) {
        const Channel& c = channel(k.channel);
        Params params = c.payment;
        params[k.field] = k.amount;
        Outcome outcome = signedOutcome(c, params);
        if (k.money < 0) {
            EXPECT_FALSE(outcome.accepted) << k.channel << " " << k.amount;
            EXPECT_EQ(c.refusedReply, outcome.reply) << k.channel << " " << k.amount;
            // Every refused amount must get the row's refusal reply and log "The amount is
            // refused".
            EXPECT_NE(std::string::npos, outcome.log.find("The amount is refused")) << outcome.log;
        } else {
            EXPECT_TRUE(outcome.accepted) << k.channel << " " << k.amount << outcome.log;
            EXPECT_EQ(k.money, outcome.result.mMoney) << k.channel << " " << k.amount;
        }
    }
}

TEST(FixedLayoutChannels, BaiDuAmountsAreScaledFromTheContent)
{
    const Channel& c = channel("PT_BaiDu");
    Params params = c.payment;
    // OrderMoney 19.99 becomes 1999, which also ends the transaction ID. OrderStatus is the string
    // "1" here, not the number the table sends.
    params["Content"] = baiDuContent("{\"OrderMoney\":\"19.99\",\"MerchandiseName\":\"m\",\"OrderStatus\":\"1\"}");
    Outcome outcome = signedOutcome(c, params);
    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ(1999, outcome.result.mMoney);
    EXPECT_EQ("1:ORD-BD-1:BD-1:1999", outcome.result.mTransactionID);
    EXPECT_EQ("m", outcome.result.mProductID);
}

TEST(FixedLayoutChannels, GbombDateIsItsPayTimeReadAsANumber)
{
    const Channel& c = channel("PT_Gbomb");
    Params params = c.payment;
    // A pay_time that is not a number still gets credited. The purchase date becomes 0, and the
    // raw text is kept in the transaction ID.
    params["pay_time"] = "abc";
    Outcome outcome = signedOutcome(c, params);
    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ(0, outcome.result.mPurchaseDate);
    EXPECT_EQ("Gbomb:GB-5:abc", outcome.result.mTransactionID);
    // The signing string is logged, without the key.
    EXPECT_EQ(std::vector<std::string>{"Bbomb buffer " + gbombSigning(params, "")},
              logLinesOf(outcome.log, "Handler_GB"));
}

TEST(FixedLayoutChannels, OverLongSigningStringsAreRefusedAsWrongSignatures)
{
    struct Case {
        const char* channel;
        const char* field;
        size_t room;  // bytes of the field that still fit
    } cases[] = {
        {"PT_Gbomb", "extradata", 20479},
        {"PT_Proxy", "orderSerial", 51199},
        {"PT_MuZhiWan", "uid", 1023},
        {"PT_TB", "debug", 524287},
    };
    // For each row the field is first emptied to measure the rest of the signing string. It is
    // then filled so the whole string, key included, is exactly room bytes long, which must be
    // accepted. One more byte must be refused with the signature-failure reply and line, e.g.
    // Gbomb at 20479 and 20480 bytes.
    for (const Case& k : cases) {
        const Channel& c = channel(k.channel);
        Params params = c.payment;
        params[k.field] = "";
        const size_t rest = c.signing(params, kKey).size();
        params[k.field] = std::string(k.room - rest, 'x');
        EXPECT_TRUE(signedOutcome(c, params).accepted) << k.channel;
        params[k.field] += "x";
        // Signed correctly for the longer text, so only its length can cause the refusal.
        const std::string sign = signatureOf(c, params, kKey);
        std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
        std::unique_ptr<HttpRequest> request = requestOf(c, params, sign);
        Outcome outcome = handle(*handler, request.get());
        EXPECT_FALSE(outcome.accepted) << k.channel;
        EXPECT_EQ(c.refusedReply, outcome.reply);
        std::vector<std::string> lines = logLinesOf(outcome.log, c.logTag, c.signFailureLevel);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(filled(c.signFailureLine, sign, Engine::logText(c.signing(params, ""))), lines.back()) << k.channel;
    }
}

TEST(FixedLayoutChannels, OverLongTransactionIDsAreRefusedAsWrongSignatures)
{
    const Channel& c = channel("PT_UCAndroid");
    Params params = c.payment;
    // "1:" + cpOrderId + ":" + orderId + ":29" within 511 bytes.
    params["orderId"] = std::string(511 - 2 - params["cpOrderId"].size() - 1 - 3, 'o');
    EXPECT_TRUE(signedOutcome(c, params).accepted);
    params["orderId"] += "o";
    Outcome outcome = signedOutcome(c, params);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ("FAILURE", outcome.reply);
    EXPECT_EQ(std::vector<std::string>{"UC callback sign failed."}, logLinesOf(outcome.log, "Handler_UC", "ERROR"));
}

TEST(FixedLayoutChannels, MuZhiWanRepeatGivesTheSameTransactionID)
{
    const Channel& c = channel("PT_MuZhiWan");
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    std::unique_ptr<HttpRequest> request = requestOf(c, c.payment, signatureOf(c, c.payment, kKey));
    // One handler takes the same request twice and must accept both with the same transaction ID;
    // the handler itself does not refuse the repeat.
    Outcome first = handle(*handler, request.get());
    Outcome second = handle(*handler, request.get());
    ASSERT_TRUE(first.accepted && second.accepted);
    EXPECT_EQ("MZW-1", first.result.mTransactionID);
    EXPECT_EQ(first.result.mTransactionID, second.result.mTransactionID);
}

TEST(FixedLayoutChannels, UnpaidStatusIsAcknowledgedAndNotCredited)
{
    struct Case {
        const char* channel;
        const char* field;
        std::string value;
        std::string reply;
        const char* level;
        std::string line;
    } cases[] = {
        {"PT_UCAndroid", "orderStatus", "F", "SUCCESS", "ERROR", "UC pay failed: card declined"},
        {"PT_BaiDu", "Content",
         baiDuContent("{\"OrderMoney\":\"6.00\",\"MerchandiseName\":\"gold_60\",\"OrderStatus\":0}"),
         baiDuReply(1, kBaiDuSucceeded), "LOG",
         "Order ORD-BD-1 not credited: the channel reports OrderStatus 0, not a payment."},
        {"PT_BaiDu", "Content", baiDuContent("{\"OrderMoney\":\"6.00\",\"MerchandiseName\":\"gold_60\"}"),
         baiDuReply(1, kBaiDuSucceeded), "LOG",
         "Order ORD-BD-1 not credited: the channel reports OrderStatus null, not a payment."},
    };
    // Each case must be accepted, but with RT_NotPurchased and money 0, and must log its reason at
    // the given level. UC answers its success reply even for status F.
    for (const Case& k : cases) {
        const Channel& c = channel(k.channel);
        Params params = c.payment;
        params[k.field] = k.value;
        // failedDesc feeds UC's failure line, "UC pay failed: card declined".
        params["failedDesc"] = "card declined";
        if (std::string(k.channel) == "PT_BaiDu") {
            // The BaiDu form keeps only its own fields.
            params.erase("failedDesc");
        }
        Outcome outcome = signedOutcome(c, params);
        EXPECT_TRUE(outcome.accepted) << k.channel << outcome.log;
        EXPECT_EQ(PaySystem::RT_NotPurchased, outcome.result.mResult) << k.channel;
        EXPECT_EQ(0, outcome.result.mMoney);
        EXPECT_EQ(k.reply, outcome.reply) << k.channel;
        std::vector<std::string> lines = logLinesOf(outcome.log, c.logTag, k.level);
        EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), k.line)) << outcome.log;
    }
}

TEST(FixedLayoutChannels, UcSignsTheTenNamesWhenDataIsAbsent)
{
    // GameID is empty, to match the empty gameId of a body that has no data.
    Json::Value section = sectionOf("{\"GameID\": \"\"}");
    section["ApiKey"] = kKey;
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_UCAndroid", section);
    // With no data every field is empty, so the ten names run together before the key.
    const std::string text = std::string("accountId=amount=callbackInfo=cpOrderId=creator=failedDesc=gameId=orderId=") +
                             "orderStatus=payWay=" + kKey;
    // The body holds nothing but "sign".
    std::unique_ptr<HttpRequest> request = parseRequest(postRequest("{\"sign\":\"" + md5Hex(text) + "\"}"));
    Outcome outcome = handle(*handler, request.get());
    // Signed and from our game, but no status "S": acknowledged, not credited.
    EXPECT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ(PaySystem::RT_NotPurchased, outcome.result.mResult);
    // The failure line ends after the colon because failedDesc is empty.
    EXPECT_EQ(std::vector<std::string>{"UC pay failed: "}, logLinesOf(outcome.log, "Handler_UC", "ERROR"));
}

TEST(FixedLayoutChannels, UcRefusesBodiesThatAreNotItsJson)
{
    // Each body falls short in one way: not JSON, not an object, a sign that is not a string, data
    // that is not an object, or a field that is a number or an array instead of a string.
    const char* const bodies[] = {
        "not json",
        "[1,2]",
        "{\"sign\":5,\"data\":{}}",
        "{\"sign\":\"x\",\"data\":7}",
        "{\"sign\":\"x\",\"data\":{\"amount\":6}}",
        "{\"sign\":\"x\",\"data\":{\"gameId\":[1]}}",
    };
    const Channel& c = channel("PT_UCAndroid");
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    // Every body must be refused with FAILURE and the same single log line.
    for (const char* body : bodies) {
        std::unique_ptr<HttpRequest> request = parseRequest(postRequest(body));
        Outcome outcome = handle(*handler, request.get());
        EXPECT_FALSE(outcome.accepted) << body;
        EXPECT_EQ("FAILURE", outcome.reply);
        EXPECT_EQ(std::vector<std::string>{"request to json is fail!!!"}, logLinesOf(outcome.log, "Handler_UC"))
            << body;
    }
}

TEST(FixedLayoutChannels, UcChecksTheSignatureBeforeTheGameAndReadsDebugKeys)
{
    const Channel& c = channel("PT_UCAndroid");
    Params otherGame = c.payment;
    otherGame["gameId"] = "999";

    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    // Both the key and the game are wrong here. Logging the sign failure, not the ID error, shows
    // the signature is checked first.
    std::unique_ptr<HttpRequest> badSign = requestOf(c, otherGame, signatureOf(c, otherGame, "wrong"));
    EXPECT_EQ(std::vector<std::string>{"UC callback sign failed."},
              logLinesOf(handle(*handler, badSign.get()).log, "Handler_UC", "ERROR"));
    // Correctly signed, but for game 999, so the game ID error is expected.
    std::unique_ptr<HttpRequest> goodSign = requestOf(c, otherGame, signatureOf(c, otherGame, kKey));
    Outcome outcome = handle(*handler, goodSign.get());
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(std::vector<std::string>{"UC callback id error."}, logLinesOf(outcome.log, "Handler_UC", "ERROR"));

    // With Debug on, only the "_Debug" keys count.
    Json::Value section = sectionOf("{\"GameID\": \"123456\", \"ApiKey\": \"live-key\", \"GameID_Debug\": \"999\"}");
    section["ApiKey_Debug"] = kKey;
    std::unique_ptr<PaySystemHandler> debug = createHandler("PT_UCAndroid", section, true);
    // goodSign, signed with kKey for game 999, matches both debug settings.
    EXPECT_TRUE(handle(*debug, goodSign.get()).accepted);
    // Signed with the live ApiKey, which debug mode must ignore.
    std::unique_ptr<HttpRequest> liveSigned = requestOf(c, otherGame, signatureOf(c, otherGame, "live-key"));
    EXPECT_FALSE(handle(*debug, liveSigned.get()).accepted);
}

TEST(FixedLayoutChannels, BaiDuRepliesWithTheStateOfItsCheck)
{
    const Channel& c = channel("PT_BaiDu");
    const std::string paid = c.payment.at("Content");
    // Builds a raw form body by hand. Only Content is percent-encoded; the other values go out as
    // they are.
    auto bodyOf = [&](const Params& fields) {
        std::string body;
        // The other fields are read as they stand; only Content is decoded.
        for (const auto& f : fields) {
            body +=
                (body.empty() ? "" : "&") + f.first + "=" + (f.first == "Content" ? percentEncode(f.second) : f.second);
        }
        return body;
    };
    Params signedFields = c.payment;
    signedFields["Sign"] = signatureOf(c, c.payment, kKey);
    Params emptyObject = c.payment;
    emptyObject["Content"] = "e30=";
    Params emptyObjectSigned = emptyObject;
    emptyObjectSigned["Content"] = "e30=";  // sent as e30%3D
    emptyObjectSigned["Sign"] = signatureOf(c, emptyObject, kKey);
    Params notJson = c.payment;
    notJson["Content"] = base64("not json");
    Params numberMoney = c.payment;
    numberMoney["Content"] = base64("{\"OrderMoney\":6,\"MerchandiseName\":\"g\",\"OrderStatus\":1}");
    Params wrongApp = c.payment;
    wrongApp["AppID"] = "7654321";

    // Each case sends a raw request built here and states the acceptance and exact reply expected.
    // One handler serves all of them in order.
    struct Case {
        const char* what;
        std::string raw;
        bool accepted;
        std::string reply;
    } cases[] = {
        {"fields in the body, Content decoded", postRequest(bodyOf(emptyObjectSigned)), true,
         baiDuReply(1, kBaiDuSucceeded)},
        {"fields in the body under a query: parameters only", postRequest(bodyOf(signedFields), "", "/callback?x=1"),
         false, baiDuReply(4, kBaiDuBadParameters)},
        {"a Content piece with two equals signs is ignored", postRequest(bodyOf(signedFields) + "&Content=a=b"), true,
         baiDuReply(1, kBaiDuSucceeded)},
        {"a body without Content", postRequest("AppID=1&OrderSerial=2&CooperatorOrderSerial=3&Sign=4&Content=a=b"),
         false, baiDuReply(4, kBaiDuBadParameters)},
        {"an undecodable Content", postRequest("AppID=1&OrderSerial=2&CooperatorOrderSerial=3&Sign=4&Content=a%4"),
         false, baiDuReply(4, kBaiDuBadParameters)},
        {"a wrong AppID before a wrong signature",
         postRequest(formOf({{"AppID", "7654321"},
                             {"OrderSerial", "1"},
                             {"CooperatorOrderSerial", "2"},
                             {"Content", paid},
                             {"Sign", "bad"}}),
                     "application/x-www-form-urlencoded"),
         false, baiDuReply(2, kBaiDuBadAppID)},
        {"Content not JSON",
         postRequest(formOf([&] {
                         Params p = notJson;
                         p["Sign"] = signatureOf(c, notJson, kKey);
                         return p;
                     }()),
                     "application/x-www-form-urlencoded"),
         false, baiDuReply(2, "verfiy error")},
        {"OrderMoney a number",
         postRequest(formOf([&] {
                         Params p = numberMoney;
                         p["Sign"] = signatureOf(c, numberMoney, kKey);
                         return p;
                     }()),
                     "application/x-www-form-urlencoded"),
         false, baiDuReply(3, "unknown")},
    };
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    for (const Case& k : cases) {
        std::unique_ptr<HttpRequest> request = parseRequest(k.raw);
        Outcome outcome = handle(*handler, request.get());
        EXPECT_EQ(k.accepted, outcome.accepted) << k.what << "\n" << outcome.log;
        EXPECT_EQ(k.reply, outcome.reply) << k.what;
        // The reply goes to the log as it is sent.
        std::vector<std::string> lines = logLinesOf(outcome.log, "Handler_BaiDu");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(k.reply, lines.back()) << k.what;
    }
    // The empty object signs no status: acknowledged, not credited.
    std::unique_ptr<HttpRequest> request = parseRequest(postRequest(bodyOf(emptyObjectSigned)));
    EXPECT_EQ(PaySystem::RT_NotPurchased, handle(*handler, request.get()).result.mResult);
}

// Signs fields that may lack the table's own, for the signing-string cases.
std::unique_ptr<HttpRequest> signedRequest(const Channel& c, Params params, const std::string& signingText)
{
    // Only MD5 and SHA-1 are applied; the Mi row, which uses HMAC, is not among these cases. The
    // text is signed as given, so each case writes its expected signing string out instead of
    // building it with the channel's function.
    params[c.signField] = c.digest == DG_SHA1 ? sha1Hex(signingText) : md5Hex(signingText);
    return ChannelNotification::parse(params);
}

TEST(SortedParameterChannels, SigningStringsFollowEachChannelsRule)
{
    struct Case {
        const char* channel;
        Params params;
        std::string signingText;
    } cases[] = {
        // Empty values and the signature left out, the key after "key=".
        {"PT_YWWY", {{"b", "2"}, {"a", "1"}, {"c", ""}, {"money", "6"}}, std::string("a=1&b=2&money=6&key=") + kKey},
        // Upper-case names sort first.
        {"PT_YWWY",
         {{"appid", "x"}, {"appId", "y"}, {"money", "6"}},
         std::string("appId=y&appid=x&money=6&key=") + kKey},
        // The key first, "sig" left out, the last "&" removed.
        {"PT_XY", {{"orderid", "7"}, {"sig", "x"}, {"amount", "6"}}, std::string(kKey) + "amount=6&orderid=7"},
        // Empty values are kept.
        {"PT_XY", {{"a", ""}, {"b", "1"}, {"amount", "6"}}, std::string(kKey) + "a=&amount=6&b=1"},
        // Nothing but the signature: the key less its last character. The
        // signature holds; the missing amount is what refuses it.
        {"PT_XY", {}, std::string(kKey).substr(0, std::string(kKey).size() - 1)},
        // Values only, each followed by "#", then the secret.
        {"PT_360",
         {{"app_key", "app360"},
          {"product_id", "p"},
          {"app_uid", "u"},
          {"order_id", "o"},
          {"sign_type", "md5"},
          {"gateway_flag", "success"},
          {"sign_return", "r"},
          {"amount", "1"},
          {"empty", ""}},
         std::string("1#app360#u#success#o#p#md5#") + kKey},
        {"PT_CMGEIOS",
         {{"orderStatus", "SUCCESS"}, {"callBackInfo", "p:s"}, {"z", ""}, {"amount", "6"}},
         std::string("amount=6&callBackInfo=p:s&orderStatus=SUCCESS&key=") + kKey},
    };
    // Each case must pass with the signature of its written-out text, and fail once "x" is
    // appended to that text.
    for (const Case& k : cases) {
        const Channel& c = channel(k.channel);
        std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
        std::unique_ptr<HttpRequest> good = signedRequest(c, k.params, k.signingText);
        Outcome outcome = handle(*handler, good.get());
        // Only the XY case has empty params. Its signature matches, so the absent amount must be
        // the reason for refusal, with no "Sign failed" line.
        if (k.params.empty()) {
            EXPECT_NE(std::string::npos, outcome.log.find("The amount is refused (no number)")) << outcome.log;
            EXPECT_EQ(std::string::npos, outcome.log.find("Sign failed")) << outcome.log;
        } else {
            EXPECT_TRUE(outcome.accepted) << k.channel << " " << k.signingText << "\n" << outcome.log;
        }
        std::unique_ptr<HttpRequest> bad = signedRequest(c, k.params, k.signingText + "x");
        EXPECT_FALSE(handle(*handler, bad.get()).accepted) << k.channel << " " << k.signingText;
    }
}

TEST(SortedParameterChannels, QihooChecksItsParametersFirstAndLogsEveryOne)
{
    const Channel& c = channel("PT_360");
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);

    // An empty gateway_flag must be refused with "error" and leave the log empty.
    Params emptyFlag = c.payment;
    emptyFlag["gateway_flag"] = "";
    std::unique_ptr<HttpRequest> request = signedRequest(c, emptyFlag, qihooSigning(emptyFlag, kKey));
    Outcome outcome = handle(*handler, request.get());
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ("error", outcome.reply);
    EXPECT_EQ("", outcome.log);

    Params otherApp = c.payment;
    // A signed notification for another app_key must be refused with "not my order".
    otherApp["app_key"] = "other";
    request = signedRequest(c, otherApp, qihooSigning(otherApp, kKey));
    outcome = handle(*handler, request.get());
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ("error", outcome.reply);
    EXPECT_EQ(std::vector<std::string>{"not my order"}, logLinesOf(outcome.log, "Handler_360"));

    request = signedRequest(c, c.payment, qihooSigning(c.payment, kKey));
    outcome = handle(*handler, request.get());
    ASSERT_TRUE(outcome.accepted);
    std::vector<std::string> expected;
    // On acceptance, each received parameter is logged as "key:NAME == value:VALUE" in name order.
    for (const auto& f : c.payment) {
        // Our app key stays out of the log.
        expected.push_back("key:" + f.first + " == value:" + (f.first == "app_key" ? "(not logged)" : f.second));
    }
    // The signature is logged too. Among the sorted names, "sign" falls after product_id and
    // before sign_return, which is index 8.
    expected.insert(expected.begin() + 8, "key:sign == value:" + md5Hex(qihooSigning(c.payment, kKey)));
    EXPECT_EQ(expected, logLinesOf(outcome.log, "Handler_360"));
}

TEST(SortedParameterChannels, UnpaidStatusIsAnsweredAsTheChannelAsks)
{
    struct Case {
        const char* channel;
        const char* field;
        const char* value;
        bool accepted;
        std::string reply;
        std::string line;
    } cases[] = {
        {"PT_360", "gateway_flag", "fail", true, "ok",
         "Order ORD-360-1 not credited: the channel reports gateway_flag fail, not a payment."},
        {"PT_Mi", "orderStatus", "WAIT_BUYER_PAY", true, "{\"errcode\":200}",
         "Order ORD-MI-1 not credited: the channel reports orderStatus WAIT_BUYER_PAY, not a payment."},
        {"PT_CMGEIOS", "orderStatus", "success", false, "failure", "order status is fail!"},
        {"PT_CMGEIOS", "orderStatus", "", false, "failure", "order status is fail!"},
    };
    // 360 and Mi accept an unpaid status, answer with their success reply and log why nothing was
    // credited. CMGEIOS refuses it, including a lower-case "success" and an empty status.
    for (const Case& k : cases) {
        const Channel& c = channel(k.channel);
        Params params = c.payment;
        params[k.field] = k.value;
        Outcome outcome = signedOutcome(c, params);
        EXPECT_EQ(k.accepted, outcome.accepted) << k.channel << outcome.log;
        EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult);
        EXPECT_EQ(0, outcome.result.mMoney);
        EXPECT_EQ(k.reply, outcome.reply) << k.channel;
        // The reason must be the channel's last log line.
        std::vector<std::string> lines = logLinesOf(outcome.log, c.logTag);
        ASSERT_FALSE(lines.empty()) << outcome.log;
        EXPECT_EQ(k.line, lines.back()) << k.channel;
    }
}

TEST(SortedParameterChannels, CmgeReplyFollowsTheLastNotification)
{
    const Channel& c = channel("PT_CMGEIOS");
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);
    // Before any notification, genResponseString(true) gives the failure reply.
    EXPECT_EQ("failure", handler->genResponseString(true));
    std::unique_ptr<HttpRequest> good = requestOf(c, c.payment, signatureOf(c, c.payment, kKey));
    EXPECT_EQ("success", handle(*handler, good.get()).reply);
    std::unique_ptr<HttpRequest> bad = requestOf(c, c.payment, "0" + signatureOf(c, c.payment, kKey).substr(1));
    Outcome refused = handle(*handler, bad.get());
    EXPECT_EQ("failure", refused.reply);
    // After a refused notification the reply is back to failure, not the earlier success.
    EXPECT_EQ("failure", handler->genResponseString(true));

    // callBackInfo must split at one colon into product and order. Three parts, one part or an
    // empty value are all refused with the same line.
    for (const char* info : {"gold_60:ORD:extra", "gold_60", ""}) {
        Params params = c.payment;
        params["callBackInfo"] = info;
        Outcome outcome = signedOutcome(c, params);
        EXPECT_FALSE(outcome.accepted) << info;
        EXPECT_EQ("failure", outcome.reply);
        EXPECT_EQ("ios callbackinfo  is error", logLinesOf(outcome.log, "Handler_CMGEIOS").back()) << info;
    }
}

TEST(SortedParameterChannels, MiSignsItsFixedListAndDecodesTheProductName)
{
    const Channel& c = channel("PT_Mi");
    std::unique_ptr<PaySystemHandler> handler = handlerOf(c);

    Params gift = c.payment;
    gift["partnerGiftConsume"] = "";
    // Each form signs its own text: the one with the gift field holds
    // "partnerGiftConsume=" with nothing after it.
    EXPECT_NE(miSigning(c.payment, ""), miSigning(gift, ""));
    EXPECT_NE(std::string::npos, miSigning(gift, "").find("&partnerGiftConsume=&payFee="));
    std::unique_ptr<HttpRequest> request = requestOf(c, gift, signatureOf(c, gift, kKey));
    EXPECT_TRUE(handle(*handler, request.get()).accepted);
    // A signature over the text without the gift field must fail when the field is sent.
    request = requestOf(c, gift, signatureOf(c, c.payment, kKey));
    EXPECT_FALSE(handle(*handler, request.get()).accepted);

    // "a+b" after the request's own decoding is signed and stored as "a b".
    Params plus = c.payment;
    // The signature covers "a b", the value the form's decoding produces from the "+".
    plus["productName"] = "a b";
    Params sent = c.payment;
    sent["productName"] = "a+b";
    request = requestOf(c, sent, signatureOf(c, plus, kKey));
    Outcome outcome = handle(*handler, request.get());
    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ("a b", outcome.result.mProductID);

    struct Case {
        const char* field;
        const char* value;
        bool accepted;
        int money;
        std::string reply;
    } cases[] = {
        {"payFee", "6.5", true, 6, "{\"errcode\":200}"},        {"payFee", "-6", false, 0, "{\"errcode\":1525}"},
        {"appId", "1", false, 0, "{\"errcode\":1515}"},         {"productName", "50%", false, 0, "{\"errcode\":1525}"},
        {"productName", "%!a", false, 0, "{\"errcode\":1525}"},
    };
    // payFee "6.5" is credited as 6, its whole part. A negative fee, another appId (errcode 1515)
    // and product names with bad percent escapes are all refused.
    for (const Case& k : cases) {
        Params params = c.payment;
        params[k.field] = k.value;
        outcome = signedOutcome(c, params);
        EXPECT_EQ(k.accepted, outcome.accepted) << k.field << " " << k.value;
        EXPECT_EQ(k.money, outcome.result.mMoney) << k.field << " " << k.value;
        EXPECT_EQ(k.reply, outcome.reply) << k.field << " " << k.value;
    }
}

TEST(DigestChannels, TextsFromTheRequestAreLoggedAsData)
{
    // The value carries CR LF, a made-up log-line prefix and printf conversions.
    const std::string forged = "x\r\n[2026-12-14 00:00:00][ERROR][Corvex] FORGED %s%n";
    struct Case {
        const char* channel;
        const char* field;
    } cases[] = {
        {"PT_360", "app_ext1"},    {"PT_CMGEIOS", "remark"},       {"PT_BaiDu", "AppID"},
        {"PT_Gbomb", "extradata"}, {"PT_UCAndroid", "failedDesc"},
    };
    // Each channel gets the value in a field it logs, and is re-signed so the notification gets
    // far enough to log it.
    for (const Case& k : cases) {
        const Channel& c = channel(k.channel);
        Params params = c.payment;
        params[k.field] = forged;
        // UC logs failedDesc only for a failed status.
        if (std::string(k.channel) == "PT_UCAndroid") {
            params["orderStatus"] = "F";  // logs failedDesc
        }
        Outcome outcome = signedOutcome(c, params);
        // The log must not contain a real line break before the made-up prefix. It must contain
        // the text with CR and LF written as \r and \n, and with "%s%n" left as literal text.
        EXPECT_EQ(std::string::npos, outcome.log.find("\n[2026-12-14 00:00:00][ERROR][Corvex] FORGED"))
            << k.channel << "\n"
            << outcome.log;
        EXPECT_NE(std::string::npos, outcome.log.find("x\\r\\n[2026-12-14 00:00:00][ERROR][Corvex] FORGED %s%n"))
            << k.channel << "\n"
            << outcome.log;
    }
}

}  // namespace
