// Text nested deeper than the JSON library's stack limit, at each place the
// built Corvex program reads JSON from outside: a channel's body, a channel's
// signed data, a purchase record a game server forwards and the store's data
// carried inside it, a store's or an order service's answer, and cx.json. The library throws on such text
// instead of returning false; each caller must answer exactly as it does for
// any text that does not parse, and the program must go on serving.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ChannelNotification.h"
#include "CorvexProgramFixture.h"
#include "DeepJson.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "JsonWriter.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"
#include "TestKeys.h"
#include "TextbookRsaKey.h"
#include "VerificationService.h"
#include "WireBytes.h"

namespace {

using ChannelNotification::Params;
using WireBytes::base64;
using WireBytes::Delivery;

const char* const kDatabase = "corvex_nested_json";
const int kAppStore = 3;
const int kGooglePlay = 15;
const int kServerID = 7;
const char* const k91Failure = "{\"ErrorCode\":\"0\",\"ErrorDesc\":\"接收失败\"}";
const char* const kTerminated = "terminate called";

// A program of its own for each test, so that a regression shows at the
// entry point that has it; each case checks that the program still serves.
class CorvexNestedJson : public CorvexVerifyingProgramFixture {
protected:
    CorvexNestedJson() : CorvexVerifyingProgramFixture(kDatabase, "nested-kick-key") {}

    int loggedInServer() const override { return kServerID; }

    std::string handlers() const override
    {
        Json::Value handlers;
        auto section = [&](const char* name, const char* callback) -> Json::Value& {
            Json::Value& s = paySystem(handlers, name, callback);
            s["Products"] = oneProduct("gem60", 600);
            return s;
        };
        Json::Value& uc = section("PT_UCAndroid", "/uc");
        uc["GameID"] = "uc-game";
        uc["ApiKey"] = "uc-nested-key";
        section("PT_HM", "/hm")["AppKey"] = TextbookRsaKey::keyText(mIAppKey);
        Json::Value& query = section("PT_91", "/91");
        query["91_AppID"] = "91-app";
        query["91_AppKey"] = "91-key";
        query["VerifyUrl"] = mService.url("/query");
        section("PT_AppStore", nullptr)["VerifyUrl"] = mService.url("/verifyReceipt");
        section("PT_GooglePlay", nullptr)["AppKey"] = base64(TestKeys::publicKeyInfoDer(TestKeys::TK_Rsa2048));
        return Engine::writeJson(handlers);
    }

    std::string post(const std::string& path, const std::string& body, const std::string& contentType)
    {
        return HttpTestClient::exchange(mHttpPort, "POST " + path + " HTTP/1.0\r\nContent-Type: " + contentType +
                                                       "\r\nContent-Length: " + std::to_string(body.size()) +
                                                       "\r\n\r\n" + body);
    }

    std::string postForm(const std::string& path, const Params& params)
    {
        return post(path, ChannelNotification::formOf(params), "application/x-www-form-urlencoded");
    }

    size_t countOf(const std::string& line) { return mProgram->countInOutput(line); }
    bool waitForCount(const std::string& line, size_t count) { return mProgram->waitForCount(line, count); }

    // The program still serves: an operator's request is answered, and the
    // game server is still logged in.
    void expectServing(const std::string& what)
    {
        const std::string reply = HttpTestClient::exchange(mHttpPort, "GET /AllClients HTTP/1.0\r\n\r\n");
        EXPECT_EQ("{\"Client\":[" + std::to_string(kServerID) + "]}\n", replyBody(reply)) << what;
        EXPECT_EQ(std::string::npos, mProgram->output().find(kTerminated)) << what;
    }

    Delivery purchase(int payType, const std::string& serial, const std::string& record)
    {
        EXPECT_TRUE(mPeer.sendFrame(WireBytes::purchaseRecordFrame(payType, "acc", "role", serial, record)));
        std::optional<std::string> frame = mPeer.receiveFrame(10000);
        if (!frame) {
            ADD_FAILURE() << "no answer to the purchase record\n" << mProgram->output();
            return Delivery();
        }
        return WireBytes::parseDelivery(*frame);
    }

    const TextbookRsaKey::Key mIAppKey = TextbookRsaKey::make();
};

// UC's body is read before its signature is checked: anyone can send one.
TEST_F(CorvexNestedJson, AChannelBodyNestedDeepIsAnsweredAsNotJson)
{
    const std::string line = "[ LOG ][Handler_UC] request to json is fail!!!";
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        const size_t before = countOf(line);
        const std::string reply = post("/uc", nesting.text, "application/json");
        EXPECT_EQ("FAILURE", replyBody(reply)) << nesting.what << "\n" << reply;
        EXPECT_TRUE(waitForCount(line, before + 1)) << nesting.what;
        expectServing(nesting.what);
    }
}

// HM's notification is JSON text in a parameter, read once its signature
// (made with the channel's key, here the tests' own) holds.
TEST_F(CorvexNestedJson, SignedChannelDataNestedDeepIsAnsweredAsNotJson)
{
    const std::string line = "[ERROR][Handler_HM] Pay verfiy error: pasing response json data failed.";
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        const size_t before = countOf(line);
        const Params notification = {{"transdata", nesting.text},
                                     {"sign", TextbookRsaKey::sign(mIAppKey, WireBytes::md5Hex(nesting.text))}};
        EXPECT_EQ("FAILURE", replyBody(postForm("/hm", notification))) << nesting.what;
        EXPECT_TRUE(waitForCount(line, before + 1)) << nesting.what;
        expectServing(nesting.what);
    }
}

// 91's order service answers on the pay type's worker thread.
TEST_F(CorvexNestedJson, AnOrderServiceAnswerNestedDeepFailsTheQuery)
{
    const std::string line = "[ERROR][Handler_91] IAP verfiy error: pasing response json data failed.";
    const Params notification = {{"PayStatus", "1"},     {"Uin", "uin-5"},
                                 {"OrderMoney", "6.00"}, {"CooOrderSerial", "N-1"},
                                 {"GoodsCount", "1"},    {"ConsumeStreamId", "1"},
                                 {"GoodsId", "gem60"},   {"OriginalMoney", "6.00"},
                                 {"MerchanId", "88"},    {"CreateTime", "2026-12-14 10:00:00"},
                                 {"Note", "7"}};
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        const size_t before = countOf(line);
        const size_t queries = mService.requestCount();
        mService.answer(nesting.text);
        EXPECT_EQ(k91Failure, replyBody(postForm("/91", notification))) << nesting.what;
        EXPECT_EQ(queries + 1, mService.requestCount()) << nesting.what;
        EXPECT_TRUE(waitForCount(line, before + 1)) << nesting.what;
        expectServing(nesting.what);
    }
    TestDatabase::RawSession session(kDatabase);
    EXPECT_TRUE(session.query("SELECT ID FROM unhandled").empty());
}

// What a game server forwards, and what a store answers about it, are read
// on the pay type's worker thread; each is refused and the game server told.
TEST_F(CorvexNestedJson, APurchaseRecordOrStoreAnswerNestedDeepIsRefused)
{
    ASSERT_TRUE(mPeer.sendFrame(WireBytes::orderSerialFrame(kGooglePlay, "acc", "role", "gem60")));
    std::optional<std::string> serialAnswer = mPeer.receiveFrame(5000);
    ASSERT_TRUE(serialAnswer.has_value() && serialAnswer->size() >= 138);
    const std::string serial = serialAnswer->substr(138, static_cast<size_t>(WireBytes::int32At(*serialAnswer, 130)));
    ASSERT_FALSE(serial.empty());

    const std::string notJson = "IAP verfiy error: pasing response json data failed.";
    // The store's purchase data, as the signed text inside a record that parses.
    auto recordAround = [](const std::string& purchaseData) {
        Json::Value record;
        record["sku"] = "gem60";
        record["developerPayload"] = "payload";
        record["orderId"] = "GPA.1";
        record["originalJson"] = purchaseData;
        record["signature"] = base64("not checked");
        return Engine::writeJson(record);
    };
    // Where the nested text goes.
    enum Place { PL_Record, PL_PurchaseData, PL_StoreAnswer };
    struct Case {
        const char* what;
        int payType;
        std::string orderSerial;
        Place place;
        std::string line;
    };
    const Case cases[] = {
        {"Google Play record", kGooglePlay, serial, PL_Record, "[ERROR][Handler_GooglePlay] " + notJson},
        {"Google Play purchase data", kGooglePlay, serial, PL_PurchaseData,
         "[ERROR][Handler_GooglePlay] IAP verify error: the purchase record lacks purchase data in JSON or has it of "
         "another type."},
        {"App Store answer", kAppStore, "as-order", PL_StoreAnswer, "[ERROR][Handler_AppStore] " + notJson},
    };
    for (const Case& c : cases) {
        for (const DeepJson::Text& nesting : DeepJson::texts()) {
            SCOPED_TRACE(std::string(c.what) + ": " + nesting.what);
            const size_t before = countOf(c.line);
            const size_t storeCalls = mService.requestCount();
            std::string record = "RECEIPT";
            if (c.place == PL_Record) {
                record = nesting.text;
            } else if (c.place == PL_PurchaseData) {
                record = recordAround(nesting.text);
            } else {
                mService.answer(nesting.text);
            }
            const Delivery d = purchase(c.payType, c.orderSerial, record);
            EXPECT_EQ(3, d.result);
            EXPECT_EQ(c.payType, d.payType);
            EXPECT_EQ(c.place == PL_StoreAnswer ? storeCalls + 1 : storeCalls, mService.requestCount());
            EXPECT_TRUE(waitForCount(c.line, before + 1));
            expectServing(c.what);
        }
    }
    TestDatabase::RawSession session(kDatabase);
    EXPECT_TRUE(session.query("SELECT ID FROM unhandled").empty());
}

// cx.json nested deep is a configuration that does not parse: start-up fails
// with its line and the designed exit status.
TEST(CorvexNestedJsonStartup, AConfigurationNestedDeepFailsStartup)
{
    const std::string valid =
        "{\"ServerConfig\": {\"MaxClients\": 10, \"ServicePort\": " + std::to_string(pickFreePort()) +
        "}, \"Handlers\": {\"PT_Oppo\": {\"SecurityKey\": ";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"the root", DeepJson::repeat("[", 1002)},
        {"a handler's setting", valid + DeepJson::repeat("[", 1500) + DeepJson::repeat("]", 1500) + "}}}"},
        {"objects after a comment", "// settings\n" + DeepJson::repeat("{\"Handlers\":", 1200)},
    };
    for (const Case& c : cases) {
        ProgramUnderTest program(CORVEX_BINARY, {{"cx.json", c.text}});
        ASSERT_TRUE(program.start());
        EXPECT_EQ(255, program.waitForExit(10000)) << c.what << "\n" << program.output();
        EXPECT_EQ(0u, program.untimedOutput().find(
                          "[ LOG ][Corvex] Loading config...\n[ERROR][Corvex] Config format error: "))
            << c.what << "\n"
            << program.output();
        EXPECT_EQ(std::string::npos, program.output().find(kTerminated)) << c.what;
    }
}

}  // namespace
