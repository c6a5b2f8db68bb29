// Text nested deeper than the JSON library's stack limit at each place the
// built Dunmere program reads JSON from outside: a request body (read before
// its signature is checked), the request data inside a correctly signed body,
// a past request read back from the GM log by a record check, and dmr.json at
// start-up and on the reload signal. The library throws on such text instead
// of returning false; each caller must answer as it does for any text that
// does not parse, and the program must go on serving.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DeepJson.h"
#include "DunmereProgramFixture.h"
#include "GMTestRequest.h"
#include "GameServerPeer.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"

namespace {

using GMTestRequest::envelope;
using GMTestRequest::replyBody;

const char* const kDatabase = "gm_nested_json";
const char* const kKey = "nested-key";
const char* const kTerminated = "terminate called";
// A request every test program can answer without a game server.
const char* const kNoHandlerData = "{\"Action\": 18, \"OperatorID\": 1}";

class DunmereNestedJson : public DunmereProgramFixture {
protected:
    DunmereNestedJson() : DunmereProgramFixture(kDatabase, kKey) {}

    void SetUp() override
    {
        DunmereProgramFixture::SetUp();
        if (!HasFatalFailure()) {
            start();
        }
    }

    std::string post(const std::string& body) { return replyBody(GMTestRequest::post(httpPort(), body)); }

    size_t countOf(const std::string& line) { return mProgram->countInOutput(line); }
    bool waitForCount(const std::string& line, size_t count) { return mProgram->waitForCount(line, count); }

    // The program still serves: a signed request with the key `key` is taken
    // in, recorded and answered.
    void expectServing(const std::string& what, const std::string& key = kKey)
    {
        EXPECT_EQ(envelope("{}", 2002, "No handler found."), ask(kNoHandlerData, key)) << what;
        EXPECT_EQ(std::string::npos, mProgram->output().find(kTerminated)) << what;
    }

    size_t recordCount()
    {
        TestDatabase::RawSession session(kDatabase);
        auto rows = session.query("SELECT COUNT(*) FROM GMRecord");
        return rows.size() == 1 ? std::stoul(rows[0][0]) : 0;
    }
};

// The body is read before its signature is checked: anyone who reaches the
// port can send one.
TEST_F(DunmereNestedJson, ABodyNestedDeepIsARequestError)
{
    const std::string line = "[ERROR][GMSystem] Parse request failed: ";
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        const size_t before = countOf(line);
        EXPECT_EQ(envelope("{}", 2005, "Request error."), post(nesting.text)) << nesting.what;
        EXPECT_TRUE(waitForCount(line, before + 1)) << nesting.what;
        expectServing(nesting.what);
    }
}

// Signed right, so the data itself is read: refused before it is recorded or
// reaches a handler.
TEST_F(DunmereNestedJson, SignedDataNestedDeepIsARequestError)
{
    const std::string line = "[ERROR][GMSystem] Parse request failed: ";
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        const size_t before = countOf(line);
        const size_t records = recordCount();
        EXPECT_EQ(envelope("{}", 2005, "Request error."), ask(nesting.text)) << nesting.what;
        EXPECT_TRUE(waitForCount(line, before + 1)) << nesting.what;
        expectServing(nesting.what);
        // Only the request that shows the program serving was recorded.
        EXPECT_EQ(records + 1, recordCount()) << nesting.what;
    }
}

// The checks of past actions read each recorded request again; one that does
// not parse is left out of the list, the others are still listed.
TEST_F(DunmereNestedJson, ARecordNestedDeepIsLeftOutOfItsCheck)
{
    TestDatabase::RawSession session(kDatabase);
    ASSERT_TRUE(session.run("INSERT INTO GMRecord (SerialID, OperatorID, Action, RequestData, Time, Result) VALUES "
                            "('kept', 7, 10, '{\"Flag\":1,\"Long\":60,\"Memo\":\"m\",\"Name\":\"p1\",\"ServerID\":5}', "
                            "100, 0)"));
    const std::string listed =
        envelope("[{\"Mute\":{\"Flag\":1,\"Long\":60,\"Memo\":\"m\",\"Name\":\"p1\",\"OpTime\":100,"
                 "\"OperatorID\":7,\"Result\":0,\"Time\":100},\"ServerID\":5}]\n",
                 0, "success");
    const std::string line = "[ERROR][Handler_MuteCheck] Log data parse error: ";
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        ASSERT_TRUE(session.run("INSERT INTO GMRecord (SerialID, OperatorID, Action, RequestData, Time, Result) "
                                "VALUES ('nested', 8, 10, '" +
                                nesting.text + "', 101, 0)"))
            << nesting.what;
        const size_t before = countOf(line);
        EXPECT_EQ(listed, ask("{\"Action\":11,\"OperatorID\":1}")) << nesting.what;
        EXPECT_TRUE(waitForCount(line, before + 1)) << nesting.what;
        ASSERT_TRUE(session.run("DELETE FROM GMRecord WHERE SerialID = 'nested'"));
        expectServing(nesting.what);
    }
}

// A reload of a file that does not parse keeps the configuration in force;
// a valid file after it is still taken.
TEST_F(DunmereNestedJson, AReloadOfANestedFileKeepsTheConfiguration)
{
    const std::string refused = "[ERROR][DunmereConfig] Config format error: ";
    const std::string failed = "[ERROR][Dunmere] Reload config failed.";
    for (const DeepJson::Text& nesting : DeepJson::texts()) {
        const size_t before = countOf(failed);
        const size_t formatErrors = countOf(refused);
        mProgram->writeFile("dmr.json", nesting.text);
        ASSERT_TRUE(mProgram->sendSignal(SIGRTMIN + 4));
        EXPECT_TRUE(waitForCount(failed, before + 1)) << nesting.what << "\n" << mProgram->output();
        EXPECT_EQ(formatErrors + 1, countOf(refused)) << nesting.what;
        expectServing(nesting.what);
    }

    GMTestRequest::Settings next = mSettings;
    next.key = "second-key";
    mProgram->writeFile("dmr.json", GMTestRequest::configText(next));
    ASSERT_TRUE(mProgram->sendSignal(SIGRTMIN + 4));
    // The new key is in force once the main loop has read the file.
    std::string answer;
    for (int i = 0; i < 250 && answer != envelope("{}", 2002, "No handler found."); ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        answer = ask(kNoHandlerData, "second-key");
    }
    expectServing("the valid file after them", "second-key");
    EXPECT_EQ(envelope("{}", 2007, "Sign error."), ask(kNoHandlerData));
}

// dmr.json nested deep at start-up: the designed failure, with its lines and
// exit status.
TEST(DunmereNestedJsonStartup, AFileNestedDeepFailsStartup)
{
    GMTestRequest::Settings settings;
    settings.httpPort = pickFreePort();
    settings.tcpPort = pickFreePortOtherThan(static_cast<uint16_t>(settings.httpPort));
    settings.key = kKey;
    settings.gmlogDatabase = kDatabase;
    settings.hosts = "[\"127.0.0.1\", " + DeepJson::repeat("[", 1500) + DeepJson::repeat("]", 1500) + "]";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"the root", DeepJson::repeat("[", 1002)},
        {"the host list", GMTestRequest::configText(settings)},
        {"objects after a comment", "// settings\n" + DeepJson::repeat("{\"GM\":", 1200)},
    };
    const std::string head = "[ LOG ][Dunmere] Reconfig signum is " + std::to_string(SIGRTMIN + 4) +
                             "\n[ LOG ][Dunmere] Loading config...\n[ LOG ][DunmereConfig] Loading config...\n"
                             "[ERROR][DunmereConfig] Config format error: ";
    const std::string tail = ".\n[ERROR][Dunmere] Load config failed...\n";
    for (const auto& c : cases) {
        ProgramUnderTest program(DUNMERE_BINARY, {{"dmr.json", c.text}});
        ASSERT_TRUE(program.start());
        EXPECT_EQ(255, program.waitForExit(10000)) << c.what << "\n" << program.output();
        const std::string output = program.untimedOutput();
        EXPECT_EQ(0u, output.find(head)) << c.what << "\n" << output;
        EXPECT_TRUE(output.size() > tail.size() && output.compare(output.size() - tail.size(), tail.size(), tail) == 0)
            << c.what << "\n"
            << output;
        EXPECT_EQ(std::string::npos, program.output().find(kTerminated)) << c.what;
    }
}

}  // namespace
