/*
 * Checks the notification handler shared by 58 channel registrations. Each channel sends the same
 * ten parameters. The handler joins them in a fixed alphabetical order into a signing string and
 * checks sign against the configured key. It credits only result "0", parses amount into
 * hundredths and builds the transaction ID from timestamp, game_orderno, serial_number and the
 * money. The helpers sign a parameter map by a separately written rule, turn it into an
 * HttpRequest, call handleRequest while capturing stdout, and pick out log lines by tag. The
 * parameterized suite runs every channel through a good signature and several bad ones; the single
 * tests each pin one rule on one member.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "CaptureStdout.h"
#include "ChannelNotification.h"
#include "ChannelSigning.h"
#include "CommonCallbackHandler.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemHandler.h"
#include "PayType.h"
#include "WireBytes.h"

namespace {

using WireBytes::md5Hex;

using Engine::HTTP::HttpRequest;

// The key every handler is started with unless a test supplies another.
const char* const kKey = "k3y-Shared-With-The-Channel";
// The exact bodies genResponseString must give for true and false; they are compared as text, so
// key order and spacing matter.
const char* const kSuccess = "{\"result\":\"0\",\"result_desc\":\"ok\"}";
const char* const kFailure = "{\"result\":\"1\",\"result_desc\":\"fail reason\"}";

using ChannelNotification::logLinesOf;
using ChannelNotification::Params;
// The signing rule, written out from the protocol rather than taken from the
// code under test.
using ChannelSigning::commonCallbackSignature;
using ChannelSigning::commonCallbackSigning;

// Works on a copy, so the caller's map stays unsigned. The signature is computed before "sign" is
// set, and any earlier "sign" is replaced.
Params signedNotification(Params params, const std::string& key = kKey)
{
    params["sign"] = commonCallbackSignature(params, key);
    return params;
}

// A complete paid notification for one item, varying only the amount. product_id differs from
// extend, and the credit test shows that the product is taken from extend.
Params paymentOf(const std::string& amount)
{
    return {{"serial_number", "SN-20190501-778"}, {"cp", "cp01"},
            {"timestamp", "1556700000"},          {"result", "0"},
            {"extend", "com.game.gold60"},        {"server", "3"},
            {"product_id", "ignored.product"},    {"product_num", "1"},
            {"game_orderno", "ORD-000123"},       {"amount", amount}};
}

// Returns null for an unregistered name. startup's result is not checked here, so tests of a
// failed startup call it themselves.
std::unique_ptr<PaySystemHandler> createHandler(const char* name, const Json::Value& section)
{
    std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
    if (handler) {
        Json::Value options = section;
        handler->startup(false, options);
    }
    return handler;
}

// Minimal configuration. The key is a JSON value of any type, so tests can also pass numbers,
// arrays or empty text.
Json::Value sectionWithKey(const Json::Value& key)
{
    Json::Value section(Json::objectValue);
    section["Callback"] = "/cb";
    section["WorkerNum"] = 1;
    section["SecurityKey"] = key;
    return section;
}

// What handleRequest returned, the Result it filled in, and everything printed to stdout during
// the call.
struct Outcome {
    bool accepted;
    PaySystem::Result result;
    std::string log;
};

// stdout is captured only around handleRequest, so log lines from startup or parsing are excluded.
// The first argument is always null here.
Outcome handle(PaySystemHandler& handler, const Params& params)
{
    std::unique_ptr<HttpRequest> request = ChannelNotification::parse(params);
    Outcome outcome;
    CaptureStdout capture;
    outcome.accepted = handler.handleRequest(nullptr, request.get(), &outcome.result);
    outcome.log = capture.take();
    return outcome;
}

// Registration name, the tag its log lines carry, and whether it logs an extra copy of the signing
// string first.
struct Channel {
    const char* registration;
    const char* logTag;
    bool logsSeparatedFormFirst;
};

// The family: each entry is created by name and run through both parameterized tests, and the
// count test below expects 58 distinct names.
const Channel kChannels[] = {
    {"PT_KY", "Handler_KY", false},
    {"PT_DangLe", "Handler_DangLe", false},
    {"PT_HuaWei", "Handler_HuaWei", true},
    {"PT_Oppo", "Handler_Oppo", false},
    {"PT_Vivo", "Handler_Vivo", false},
    {"PT_Gionee", "Handler_Gionee", false},
    {"PT_WanDouJia", "Handler_WanDouJia", false},
    {"PT_YouKu", "Handler_YouKu", false},
    {"PT_AnZhi", "Handler_AnZhi", false},
    {"PT_Lenovo", "Handler_Lenovo", false},
    {"PT_EWan", "Handler_EWan", false},
    {"PT_KuaiFa", "Handler_KuaiFa", false},
    {"PT_CMGEAndroid", "Handler_CMGEAndroid", false},
    {"PT_AppChina", "Handler_AppChina", false},
    {"PT_CoolPad", "Handler_CoolPad", false},
    {"PT_SY37", "Handler_SY37", false},
    {"PT_MZ", "Handler_MZ", false},
    {"PT_BaoFeng", "Handler_BaoFeng", false},
    {"PT_PPS", "Handler_PPS", false},
    {"PT_SoGou", "Handler_SoGou", false},
    {"PT_PPTV", "Handler_PPTV", false},
    {"PT_4399", "Handler_4399", false},
    {"PT_OuWan", "Handler_OuWan", false},
    {"PT_XX", "Handler_XX", false},
    {"PT_PiPa", "Handler_PiPa", false},
    {"PT_KuGou", "Handler_KuGou", false},
    {"PT_NetEase", "Handler_NetEase", false},
    {"PT_GFan", "Handler_GFan", false},
    {"PT_YY", "Handler_YY", false},
    {"PT_XunLei", "Handler_XunLei", false},
    {"PT_Sina", "Handler_Sina", false},
    {"PT_JinRiTouTiao", "Handler_JinRiTouTiao", false},
    {"PT_KaoPu", "Handler_KaoPu", false},
    {"PT_MiGu", "Handler_MiGu", false},
    {"PT_LeWan", "Handler_LeWan", false},
    {"PT_AnFeng", "Handler_AnFeng", false},
    {"PT_ZhangYue", "Handler_ZhangYue", false},
    {"PT_ChongChong", "Handler_ChongChong", false},
    {"PT_RuiGao", "Handler_RuiGao", false},
    {"PT_SoHu", "Handler_SoHu", false},
    {"PT_AiPai", "Handler_AiPai", false},
    {"PT_TT", "Handler_TT", false},
    {"PT_Mian", "Handler_Mian", false},
    {"PT_DianXin", "Handler_DianXin", false},
    {"PT_LinYou", "Handler_LinYou", false},
    {"PT_HaiMa", "Handler_HaiMa", false},
    {"PT_MM", "Handler_MM", false},
    {"PT_LeShi", "Handler_LeShi", false},
    {"PT_7K", "Handler_7K", false},
    {"PT_RenRen", "Handler_RenRen", false},
    {"PT_Wo", "Handler_Wo", false},
    {"PT_KuWo", "Handler_KuWo", false},
    {"PT_MuMaYi", "Handler_MuMaYi", false},
    {"PT_GioneeTwo", "Handler_GioneeTwo", false},
    {"PT_YeShen", "Handler_YeShen", false},
    {"PT_TTYuYin", "Handler_TTYuYin", false},
    {"PT_49You", "Handler_49You", false},
    {"PT_WYH", "Handler_WYH", false},
};

// Makes gtest name a failing parameter by its registration instead of dumping its bytes.
void PrintTo(const Channel& channel, std::ostream* out)
{
    *out << channel.registration;
}

class EveryChannel : public ::testing::TestWithParam<Channel> {};

// Amount "6" becomes 600 hundredths. The transaction ID is timestamp, game_orderno, serial_number
// and money joined by colons.
TEST_P(EveryChannel, CreditsACorrectlySignedNotification)
{
    const Channel& channel = GetParam();
    std::unique_ptr<PaySystemHandler> handler = createHandler(channel.registration, sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    EXPECT_NE(nullptr, dynamic_cast<CommonCallbackHandler*>(handler.get()));
    EXPECT_TRUE(handler->needCreateOrderSerial());
    EXPECT_FALSE(handler->needPay());

    Params params = signedNotification(paymentOf("6"));
    // The purchase date is the time of handling, not the notification's timestamp, so it is
    // bounded by readings taken around the call.
    time_t before = time(nullptr);
    Outcome outcome = handle(*handler, params);
    time_t after = time(nullptr);

    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ(600, outcome.result.mMoney);
    EXPECT_EQ("1556700000:ORD-000123:SN-20190501-778:600", outcome.result.mTransactionID);
    EXPECT_EQ("ORD-000123", outcome.result.mOrderSerial);
    EXPECT_EQ("com.game.gold60", outcome.result.mProductID);
    EXPECT_EQ(1, outcome.result.mQuantity);
    EXPECT_GE(outcome.result.mPurchaseDate, before);
    EXPECT_LE(outcome.result.mPurchaseDate, after);
    EXPECT_EQ(kSuccess, handler->genResponseString(true));
    EXPECT_EQ(kFailure, handler->genResponseString(false));

    // The signing string goes to the log under the channel's own tag; one
    // channel writes it first with a leading separator.
    std::vector<std::string> expectedLines;
    // For that member the log holds two lines, the first prefixed with "&".
    if (channel.logsSeparatedFormFirst) {
        expectedLines.push_back("&" + commonCallbackSigning(params));
    }
    expectedLines.push_back(commonCallbackSigning(params));
    EXPECT_EQ(expectedLines, logLinesOf(outcome.log, channel.logTag)) << outcome.log;
}

// Each forged sign must leave the Result as it was (RT_Unknown, no money, empty ID) and log the
// refusal as the last tagged line.
TEST_P(EveryChannel, RefusesAWrongOrUpperCaseSignature)
{
    const Channel& channel = GetParam();
    std::unique_ptr<PaySystemHandler> handler = createHandler(channel.registration, sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);

    Params good = signedNotification(paymentOf("6"));
    // Upper-cased digest: it is expected to be refused, so the comparison does not ignore case.
    std::string upper = good["sign"];
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string lastDigitChanged = good["sign"];
    // Swaps in '1' for a final '0' and '0' for anything else, so the last character always
    // differs.
    lastDigitChanged.back() = lastDigitChanged.back() == '0' ? '1' : '0';

    // Also rejected: a sign that is one character too long, one cut to 31 characters, an empty
    // one, and a plain MD5 of the signing string with the key, so the rule is not that simpler
    // form.
    const std::string badSigns[] = {
        upper,
        lastDigitChanged,
        commonCallbackSignature(paymentOf("6"), "other-key"),
        commonCallbackSignature(paymentOf("60"), kKey),  // signed over another amount
        good["sign"] + "0",
        good["sign"].substr(0, 31),
        md5Hex(commonCallbackSigning(good) + kKey),  // a single MD5 with the key
        "",
    };
    for (const std::string& sign : badSigns) {
        Params params = good;
        params["sign"] = sign;
        Outcome outcome = handle(*handler, params);
        EXPECT_FALSE(outcome.accepted) << sign;
        EXPECT_EQ(PaySystem::RT_Unknown, outcome.result.mResult) << sign;
        EXPECT_EQ(0, outcome.result.mMoney) << sign;
        EXPECT_TRUE(outcome.result.mTransactionID.empty()) << sign;
        std::vector<std::string> lines = logLinesOf(outcome.log, channel.logTag);
        ASSERT_FALSE(lines.empty()) << outcome.log;
        EXPECT_EQ("the sign is error!!!", lines.back()) << sign;
    }
}

// Drops the three-character "PT_" prefix to name each instance: "PT_KY" becomes "KY".
std::string channelName(const ::testing::TestParamInfo<Channel>& info)
{
    return std::string(info.param.registration).substr(3);
}

INSTANTIATE_TEST_SUITE_P(CommonCallback, EveryChannel, ::testing::ValuesIn(kChannels), channelName);

// The map is keyed by name, so a repeated entry would make its size smaller than 58.
TEST(CommonCallback, TheFiftyEightChannelsHaveTheirOwnPayTypes)
{
    std::map<std::string, int> seen;
    for (const Channel& channel : kChannels) {
        EXPECT_NE(PT_Unknown, convertPayTypeFromName(channel.registration)) << channel.registration;
        ++seen[channel.registration];
    }
    EXPECT_EQ(58u, seen.size());
    EXPECT_EQ(PT_KY, convertPayTypeFromName("PT_KY"));
    EXPECT_EQ(PT_49You, convertPayTypeFromName("PT_49You"));
}

TEST(CommonCallback, NamesOutsideTheFamilyMakeNoCommonCallbackHandler)
{
    std::map<std::string, bool> family;
    for (const Channel& channel : kChannels) {
        family[channel.registration] = true;
    }
    // Names nobody registers.
    const char* const unregistered[] = {"PT_Unknown", "PT_Internal", "PT_GI",        "",
                                        "PT_UC",      "PT_KuaiYong", "pt_wandoujia", "PT_WanDouJia "};
    for (const char* name : unregistered) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
        EXPECT_EQ(nullptr, handler) << '"' << name << '"';
    }
    // Every other pay type belongs to a channel with a protocol of its own.
    for (int value = 1; value < kPayTypeCount; ++value) {
        const char* name = convertPayTypeToName(static_cast<PayType>(value));
        if (family.count(name) != 0) {
            continue;
        }
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
        // A null handler casts to null too, so types with no handler at all also pass.
        EXPECT_EQ(nullptr, dynamic_cast<CommonCallbackHandler*>(handler.get())) << name;
    }
}

// The factory builds a new object on each call, so two handlers never share state.
TEST(CommonCallback, EachCreateMakesANewInstance)
{
    std::unique_ptr<PaySystemHandler> first(PaySystemHandlerFactory::getInstance().create("PT_WanDouJia"));
    std::unique_ptr<PaySystemHandler> second(PaySystemHandlerFactory::getInstance().create("PT_WanDouJia"));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first.get(), second.get());
}

// The ten names are always written in the same order as "name=value" pairs joined by "&". Missing
// names give empty values. Other parameters, such as "sign", "zone" or a differently cased
// "Amount", are left out. Values appear raw, without escaping.
TEST(CommonCallback, SigningStringTakesTheTenParametersAsReceived)
{
    struct Case {
        const char* what;
        Params params;
        std::string expected;
    } cases[] = {
        {"all missing",
         {},
         "amount=&cp=&extend=&game_orderno=&product_id=&product_num=&result=&serial_number=&server=&timestamp="},
        {"all present but empty",
         {{"amount", ""},
          {"cp", ""},
          {"extend", ""},
          {"game_orderno", ""},
          {"product_id", ""},
          {"product_num", ""},
          {"result", ""},
          {"serial_number", ""},
          {"server", ""},
          {"timestamp", ""}},
         "amount=&cp=&extend=&game_orderno=&product_id=&product_num=&result=&serial_number=&server=&timestamp="},
        {"some missing, unsigned ones ignored",
         {{"timestamp", "99"}, {"amount", "1.5"}, {"sign", "abc"}, {"zone", "7"}, {"Amount", "8"}},
         "amount=1.5&cp=&extend=&game_orderno=&product_id=&product_num=&result=&serial_number=&server=&timestamp=99"},
        {"separators and spaces inside values, unescaped",
         {{"extend", "a&b=c"}, {"cp", "x y+z"}, {"server", "=&="}, {"result", "100%"}},
         "amount=&cp=x y+z&extend=a&b=c&game_orderno=&product_id=&product_num=&result=100%&serial_number=&server==&=&"
         "timestamp="},
        {"bytes outside ASCII",
         {{"extend", "\xe9\x87\x91\xe5\xb8\x81"}},
         "amount=&cp=&extend=\xe9\x87\x91\xe5\xb8\x81&game_orderno=&product_id=&product_num=&result=&serial_number=&"
         "server=&timestamp="},
    };
    for (const Case& c : cases) {
        // buildSigningString is static, so it is called without creating a handler.
        std::unique_ptr<HttpRequest> request = ChannelNotification::parse(c.params);
        EXPECT_EQ(c.expected, CommonCallbackHandler::buildSigningString(*request)) << c.what;
    }
}

// The values contain "&" and "=". The handler signs and credits them exactly as they were before
// transport, and they reach the order serial, product and transaction ID unchanged.
TEST(CommonCallback, ValuesWithSeparatorsAreSignedAsDecoded)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_WanDouJia", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    Params params = paymentOf("6");
    params["extend"] = "gold&bonus=1";
    params["game_orderno"] = "ORD=7&x";
    Outcome outcome = handle(*handler, signedNotification(params));
    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ("gold&bonus=1", outcome.result.mProductID);
    EXPECT_EQ("ORD=7&x", outcome.result.mOrderSerial);
    EXPECT_EQ("1556700000:ORD=7&x:SN-20190501-778:600", outcome.result.mTransactionID);
}

TEST(CommonCallback, NotificationWithoutParametersIsSignedOverTheBareNames)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_Oppo", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    // Only `result` is given, since a payment is credited only when it says
    // paid. The signature holds, but with no amount there is nothing to pay.
    const Params params = {{"result", "0"}};
    Outcome outcome = handle(*handler, signedNotification(params));
    EXPECT_FALSE(outcome.accepted) << outcome.log;
    EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ("", outcome.result.mTransactionID);
    // The signing string written with nine empty values.
    EXPECT_EQ(std::vector<std::string>{"amount=&cp=&extend=&game_orderno=&product_id=&product_num=&result=0&"
                                       "serial_number=&server=&timestamp="},
              logLinesOf(outcome.log, "Handler_Oppo"));
    // The error line ends in the empty amount after the colon.
    EXPECT_EQ(std::vector<std::string>{"The amount is refused (no number): "},
              logLinesOf(outcome.log, "Handler_Oppo", "ERROR"));

    // With an amount alone it is credited, its transaction ID made of empty
    // fields and the money.
    outcome = handle(*handler, signedNotification({{"result", "0"}, {"amount", "6"}}));
    ASSERT_TRUE(outcome.accepted) << outcome.log;
    EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult);
    EXPECT_EQ(600, outcome.result.mMoney);
    // Three empty fields and the money give three colons before 600.
    EXPECT_EQ(":::600", outcome.result.mTransactionID);
    EXPECT_EQ("", outcome.result.mOrderSerial);
    EXPECT_EQ("", outcome.result.mProductID);
}

TEST(CommonCallback, OnlyAPaidResultIsCredited)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_Oppo", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    // Only the exact text "0" counts as paid; "00", padded forms, empty text and negative numbers
    // do not.
    const char* const notPaid[] = {"1", "", "00", " 0", "0 ", "fail", "-1"};
    for (const char* status : notPaid) {
        Params params = paymentOf("6");
        params["result"] = status;
        Outcome outcome = handle(*handler, signedNotification(params));
        // Received, so the channel hears success and stops, but never credited.
        EXPECT_TRUE(outcome.accepted) << status;
        EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult) << status;
        EXPECT_TRUE(outcome.result.mTransactionID.empty()) << status;
        EXPECT_EQ(0, outcome.result.mMoney) << status;
        std::vector<std::string> lines = logLinesOf(outcome.log, "Handler_Oppo");
        // One line for the signing string and one saying the order was not credited.
        ASSERT_EQ(2u, lines.size()) << outcome.log;
        EXPECT_EQ("Order ORD-000123 not credited: the channel reports result " + std::string(status) +
                      ", not a payment.",
                  lines.back());
    }
    // The status is signed: changing it without the key breaks the signature.
    Params forged = signedNotification(paymentOf("6"));
    forged["result"] = "1";
    EXPECT_FALSE(handle(*handler, forged).accepted);
}

// "1.5e1" reads as 15, giving 1500. "21474837" would be 2147483700 hundredths, above the Int32
// maximum, so it is out of range.
TEST(CommonCallback, AmountBecomesMoneyInHundredthsWithoutLosingACent)
{
    struct Case {
        const char* amount;
        int money;
        const char* refused;  // the reason the log line gives; "" when credited
    } cases[] = {
        {"6", 600, ""},
        {"0.29", 29, ""},
        {"19.99", 1999, ""},
        {"6.5", 650, ""},
        {"0.999", 99, ""},
        // The longest leading part that forms a number is the amount.
        {"6abc", 600, ""},
        {" 6", 600, ""},
        {"1.5e1", 1500, ""},
        {"6e", 600, ""},
        // No number at all: refused, never credited as 0.
        {"", 0, "no number"},
        {"abc", 0, "no number"},
        {" ", 0, "no number"},
        {".", 0, "no number"},
        {"-", 0, "no number"},
        {"e5", 0, "no number"},
        {"yuan 6", 0, "no number"},
        {"-1", 0, "negative"},
        {"-0.01", 0, "negative"},
        {"inf", 0, "not a finite number"},
        {"nan", 0, "not a finite number"},
        {"21474837", 0, "out of range"},
        {"0x10", 0, "not a decimal number"},
    };
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_Vivo", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    for (const Case& c : cases) {
        Outcome outcome = handle(*handler, signedNotification(paymentOf(c.amount)));
        const std::vector<std::string> errors = logLinesOf(outcome.log, "Handler_Vivo", "ERROR");
        // An empty reason marks a case that must be credited.
        if (c.refused[0] == '\0') {
            EXPECT_TRUE(outcome.accepted) << c.amount;
            EXPECT_EQ(PaySystem::RT_Ok, outcome.result.mResult) << c.amount;
            EXPECT_EQ(c.money, outcome.result.mMoney) << c.amount;
            EXPECT_EQ("1556700000:ORD-000123:SN-20190501-778:" + std::to_string(c.money), outcome.result.mTransactionID)
                << c.amount;
            EXPECT_TRUE(errors.empty()) << c.amount;
        } else {
            EXPECT_FALSE(outcome.accepted) << c.amount;
            EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult) << c.amount;
            EXPECT_TRUE(outcome.result.mTransactionID.empty()) << c.amount;
            EXPECT_EQ(std::vector<std::string>{"The amount is refused (" + std::string(c.refused) + "): " + c.amount},
                      errors)
                << c.amount;
        }
    }
}

TEST(CommonCallback, WithoutAKeyEveryNotificationIsRefused)
{
    Json::Value missing(Json::objectValue);
    missing["Callback"] = "/cb";
    // The key is missing entirely in one section and empty text in the other.
    const Json::Value sections[] = {missing, sectionWithKey("")};
    for (const Json::Value& section : sections) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create("PT_AnZhi"));
        ASSERT_NE(nullptr, handler);
        Json::Value options = section;
        CaptureStdout capture;
        // startup reports failure and logs an ERROR, but the handler is still used afterwards to
        // show that it refuses everything.
        EXPECT_FALSE(handler->startup(false, options));
        std::string startupLog = capture.take();
        EXPECT_NE(std::string::npos, startupLog.find("][ERROR][Handler_AnZhi] ")) << startupLog;

        // Signed with the empty key, as anyone could sign it.
        Outcome outcome = handle(*handler, signedNotification(paymentOf("6"), ""));
        EXPECT_FALSE(outcome.accepted);
        EXPECT_NE(PaySystem::RT_Ok, outcome.result.mResult);
        EXPECT_NE(std::string::npos, outcome.log.find("][ERROR][Handler_AnZhi] ")) << outcome.log;
    }
}

// A key of the wrong JSON type makes startup throw std::runtime_error instead of returning false.
TEST(CommonCallback, KeyOfTheWrongTypeFailsStartup)
{
    const Json::Value keys[] = {Json::Value(12345), Json::Value(true), Json::Value(Json::arrayValue),
                                Json::Value(Json::objectValue)};
    for (const Json::Value& key : keys) {
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create("PT_MZ"));
        ASSERT_NE(nullptr, handler);
        Json::Value options = sectionWithKey(key);
        EXPECT_THROW(handler->startup(false, options), std::runtime_error) << key.toStyledString();
    }
}

TEST(CommonCallback, LogsNeitherTheKeyNorTheExpectedSignature)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_HuaWei", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    Params good = signedNotification(paymentOf("6"));
    Params forged = good;
    forged["sign"] = std::string(32, 'a');
    // Checked for both an accepted and a refused notification, since either path could log these
    // values.
    for (const Params& params : {good, forged}) {
        Outcome outcome = handle(*handler, params);
        EXPECT_EQ(std::string::npos, outcome.log.find(kKey)) << outcome.log;
        EXPECT_EQ(std::string::npos, outcome.log.find(good["sign"])) << outcome.log;
        // Neither the key, the correct sign, nor an MD5 of the signing string may appear in the
        // log.
        EXPECT_EQ(std::string::npos, outcome.log.find(md5Hex(commonCallbackSigning(good)))) << outcome.log;
    }
}

// Received text is printed literally: the "%" sequences appear verbatim in the log. The amount
// "-1%s%n" reads as -1 and is refused as negative.
TEST(CommonCallback, ReceivedTextIsNeverAFormat)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_Lenovo", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    Params params = paymentOf("-1%s%n");
    params["extend"] = "%s%s%s%n";
    Outcome outcome = handle(*handler, signedNotification(params));
    EXPECT_FALSE(outcome.accepted);
    EXPECT_NE(std::string::npos, outcome.log.find("extend=%s%s%s%n")) << outcome.log;
    EXPECT_NE(std::string::npos, outcome.log.find("-1%s%n")) << outcome.log;
}

// The transaction ID may be at most 1023 bytes: 1023 is accepted and 1024 is refused.
TEST(CommonCallback, OverlongTransactionIDIsRefused)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_SoHu", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    // "1:2:<serial>:600": eight bytes besides the serial number.
    Params params = paymentOf("6");
    params["timestamp"] = "1";
    params["game_orderno"] = "2";
    // 1015 characters plus eight others make exactly 1023.
    params["serial_number"] = std::string(1023 - 8, 's');
    Outcome fits = handle(*handler, signedNotification(params));
    ASSERT_TRUE(fits.accepted) << fits.log;
    EXPECT_EQ(1023u, fits.result.mTransactionID.size());

    params["serial_number"] += "s";
    Outcome tooLong = handle(*handler, signedNotification(params));
    EXPECT_FALSE(tooLong.accepted);
    EXPECT_NE(PaySystem::RT_Ok, tooLong.result.mResult);
}

// Either pointer being null gives false, and the Result passed alongside a null request keeps
// RT_Unknown.
TEST(CommonCallback, NullRequestOrResultIsRefused)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_TT", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    std::unique_ptr<HttpRequest> request = ChannelNotification::parse(signedNotification(paymentOf("6")));
    PaySystem::Result result;
    EXPECT_FALSE(handler->handleRequest(nullptr, nullptr, &result));
    EXPECT_FALSE(handler->handleRequest(nullptr, request.get(), nullptr));
    EXPECT_EQ(PaySystem::RT_Unknown, result.mResult);
}

// These handlers take no receipts: handleTransaction returns false and marks the Result
// RT_NotPurchased.
TEST(CommonCallback, PurchaseRecordsAreNotTheirRoad)
{
    std::unique_ptr<PaySystemHandler> handler = createHandler("PT_MM", sectionWithKey(kKey));
    ASSERT_NE(nullptr, handler);
    PaySystem::Result result;
    EXPECT_FALSE(handler->handleTransaction("", "receipt", 7, &result));
    EXPECT_EQ(PaySystem::RT_NotPurchased, result.mResult);
}

}  // namespace
