// The checks of past GM actions against a GM log database of their own:
// entries and their shapes, the server, time and flag filters, the cap, and
// stored requests that are long, broken or of the wrong shape.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>

#include "GMQueryAsk.h"
#include "GMQueryTestKit.h"

using GMQueryAsk::Answer;
using GMQueryAsk::ask;
using GMQueryAsk::askLogged;
using GMQueryAsk::parse;
using GMQueryTestKit::Link;
using GMQueryTestKit::ScratchDatabase;

namespace {

// The database that the suite's scratch database is created under and that every config built by
// this fixture links to as the GM log, so the check handlers read the rows that record() inserts.
const char kGMLog[] = "gmq_gmlog";
// Used as the GM log link's port in FailuresAndEmptyHistory, where connecting is expected to fail
// with GMR_DBError.
const int kDeadPort = 1;

// An SQL string literal of `text`.
std::string literal(const std::string& text)
{
    // Only a quote or a backslash gets a backslash in front of it, so it's becomes 'it\'s'. Every
    // other byte passes unchanged, including the raw trailing newline of the Mute request in
    // EntriesOfEachCheck.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

class RecordCheckTest : public ::testing::Test {
protected:
    // One database with a GMRecord table serves the whole suite; SetUp empties the table instead
    // of building the database again for each test.
    static void SetUpTestSuite() { sGMLog.reset(new ScratchDatabase(kGMLog, "gmlog", {"GMRecord"})); }

    static void TearDownTestSuite() { sGMLog.reset(); }

    void SetUp() override
    {
        // Every test starts from an empty GMRecord table, so rows recorded by one test never show
        // up in the counts of another.
        sGMLog->run("DELETE FROM GMRecord");
        // The GM log link carries no server IDs; configWith lets a test swap in a link with a dead
        // port or a missing database.
        mConfig = configWith(Link{kGMLog, {}});
    }

    static std::unique_ptr<DunmereConfig> configWith(const Link& gmLog)
    {
        // The game and log links stay fixed at server 1; only the GM log link differs between the
        // configs built here.
        return GMQueryAsk::loadConfig(GMQueryTestKit::dmrJson({Link{"game", {1}}}, {Link{"log", {1}}}, gmLog));
    }

    // A recorded request.
    void record(GMAction action, const std::string& requestData, int time, int result = 0, int operatorID = 5)
    {
        // SerialID becomes 's1', 's2', and so on, unique within a test because mSerial counts up
        // from 0 in each new fixture. The request JSON goes through literal() so that its quotes
        // survive inside the SQL.
        sGMLog->run("INSERT INTO GMRecord (SerialID, OperatorID, Action, RequestData, Time, Result) VALUES ('s" +
                    std::to_string(++mSerial) + "', " + std::to_string(operatorID) + ", " + std::to_string(action) +
                    ", " + literal(requestData) + ", " + std::to_string(time) + ", " + std::to_string(result) + ")");
    }

    // Shared by all tests of the suite; created in SetUpTestSuite and destroyed in
    // TearDownTestSuite.
    static std::unique_ptr<ScratchDatabase> sGMLog;
    std::unique_ptr<DunmereConfig> mConfig;
    int mSerial = 0;
};

std::unique_ptr<ScratchDatabase> RecordCheckTest::sGMLog;

}  // namespace

TEST_F(RecordCheckTest, EntriesOfEachCheck)
{
    // The trailing newline is stored with the row; the Mute reply below shows that it does not
    // carry into the entry.
    record(GMA_Mute, "{\"Action\":10,\"Flag\":1,\"Long\":3600,\"Memo\":\"spam\",\"Name\":\"p1\",\"ServerID\":7}\n",
           1000, 0, 5);
    record(GMA_Ban, "{\"Flag\":2,\"Long\":60,\"Memo\":\"\",\"Name\":\"p2\",\"ServerID\":8}", 1001, -1, 6);
    record(GMA_Kick, "{\"Flag\":3,\"Long\":99,\"Memo\":\"m\",\"Name\":\"p3\",\"ServerID\":9}", 1002, 1, 7);
    record(GMA_Mail,
           "{\"Flag\":1,\"Items\":[{\"ItemID\":1,\"ItemType\":2,\"Num\":3}],\"Mail\":\"t^b\",\"Name\":[\"a\",\"b\"],"
           "\"ServerID\":4,\"Time\":500,\"ValidTime\":600}",
           1003, 0, 8);
    record(GMA_Notice,
           "{\"Flag\":4,\"Index\":1,\"LoopTime\":2,\"Memo\":\"n\",\"Notice\":\"hello\",\"ServerID\":2,\"StartTime\":3,"
           "\"StopTime\":4,\"Time\":5,\"UID\":\"u1\",\"Valid\":1}",
           1004, 0, 9);
    // Each check reads only the rows of its matching action. Each reply rebuilds its entry in its
    // own shape: the Kick entry drops Long, and the Mail entry adds Memo "" and Resources null.
    // OpTime is always the row's time, while Time is the request's own Time when it has one (500
    // for Mail, 5 for Notice) and otherwise the row's time (1000 for Mute).
    struct Case {
        GMAction check;
        GMAction recorded;
        const char* reply;
    };
    const Case cases[] = {
        {GMA_MuteCheck, GMA_Mute,
         "[{\"Mute\":{\"Flag\":1,\"Long\":3600,\"Memo\":\"spam\",\"Name\":\"p1\",\"OpTime\":1000,"
         "\"OperatorID\":5,\"Result\":0,\"Time\":1000},\"ServerID\":7}]\n"},
        {GMA_BanCheck, GMA_Ban,
         "[{\"Ban\":{\"Flag\":2,\"Long\":60,\"Memo\":\"\",\"Name\":\"p2\",\"OpTime\":1001,"
         "\"OperatorID\":6,\"Result\":-1,\"Time\":1001},\"ServerID\":8}]\n"},
        {GMA_KickCheck, GMA_Kick,
         "[{\"Kick\":{\"Flag\":3,\"Memo\":\"m\",\"Name\":\"p3\",\"OpTime\":1002,\"OperatorID\":7,"
         "\"Result\":1,\"Time\":1002},\"ServerID\":9}]\n"},
        {GMA_MailCheck, GMA_Mail,
         "[{\"Mails\":{\"Flag\":1,\"Items\":[{\"ItemID\":1,\"ItemType\":2,\"Num\":3}],\"Mail\":\"t^b\","
         "\"Memo\":\"\",\"Name\":[\"a\",\"b\"],\"OpTime\":1003,\"OperatorID\":8,\"Resources\":null,"
         "\"Result\":0,\"Time\":500,\"ValidTime\":600},\"ServerID\":4}]\n"},
        {GMA_NoticeCheck, GMA_Notice,
         "[{\"Notices\":{\"Flag\":4,\"Index\":1,\"LoopTime\":2,\"Memo\":\"n\",\"Notice\":\"hello\","
         "\"OpTime\":1004,\"OperatorID\":9,\"StartTime\":3,\"StopTime\":4,\"Time\":5,\"UID\":\"u1\","
         "\"Valid\":1},\"ServerID\":2}]\n"},
    };
    // ServerID 0 adds no condition, so the logged statement holds only the Action filter after
    // where 1 = 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.check);
        std::string log;
        Answer answer = askLogged(c.check, "{\"ServerID\":0}", *mConfig, log);
        EXPECT_EQ(GMR_Ok, answer.code);
        EXPECT_EQ(c.reply, answer.reply);
        // The statement is logged as an ordinary line.
        EXPECT_NE(std::string::npos, log.find("select RequestData,OperatorID,Action,Time,Result from `GMRecord` "
                                              "where 1 = 1 and Action = " +
                                              std::to_string(c.recorded) + "\n"))
            << log;
    }
}

// Row c has no ServerID and row d is a Ban, so d never shows up in a Mute check.
TEST_F(RecordCheckTest, ServerAndTimeFilters)
{
    record(GMA_Mute, "{\"Name\":\"a\",\"ServerID\":7}", 100);
    record(GMA_Mute, "{\"Name\":\"b\",\"ServerID\":8}", 200);
    record(GMA_Mute, "{\"Name\":\"c\"}", 300);
    record(GMA_Ban, "{\"Name\":\"d\",\"ServerID\":7}", 100);
    struct Case {
        const char* data;
        const char* names;
    };
    // ServerID 0 keeps all three Mute rows, including c, while 7 keeps only a. StartTime 200 keeps
    // b (200) and c (300), and StopTime 200 keeps a (100) and b. Both bounds therefore include
    // their own value.
    const Case cases[] = {
        {"{\"ServerID\":0}", "abc"},
        {"{\"ServerID\":7}", "a"},
        {"{\"ServerID\":9}", ""},
        {"{\"StartTime\":200}", "bc"},
        {"{\"StopTime\":200}", "ab"},
        {"{\"StartTime\":200,\"StopTime\":200}", "b"},
        // A field of the wrong type refuses the request.
        {"{\"StartTime\":\"200\"}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Answer answer = ask(GMA_MuteCheck, c.data, *mConfig);
        if (!c.names) {
            EXPECT_EQ(GMR_RequestError, answer.code);
            EXPECT_EQ("[]\n", answer.reply);
            continue;
        }
        std::string names;
        for (const Json::Value& entry : parse(answer.reply)) {
            names += entry["Mute"]["Name"].asString();
        }
        // Sorted because the reply does not fix the order of its entries.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.names, names);
        // An empty result is not an error: it comes back as GMR_NotFoundData.
        EXPECT_EQ(names.empty() ? GMR_NotFoundData : GMR_Ok, answer.code);
    }
}

// The Ban check is capped at 101 entries even though 150 rows match. The Notice check returns all
// 150.
TEST_F(RecordCheckTest, AtMost101EntriesExceptNotices)
{
    for (int i = 0; i < 150; ++i) {
        record(GMA_Ban, "{\"Name\":\"p\",\"ServerID\":1}", 100 + i);
        record(GMA_Notice, "{\"Flag\":" + std::to_string(i % 8) + ",\"ServerID\":1}", 100 + i);
    }
    // Rows that give no entry do not count towards the cap.
    record(GMA_Ban, "{\"Name\":\"p\",\"ServerID\":2}", 99);
    // The server 2 Ban row has the earliest time, 99, and is filtered out by ServerID 1. The reply
    // still holds 101 entries.
    Answer answer = ask(GMA_BanCheck, "{\"ServerID\":1}", *mConfig);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ(101u, parse(answer.reply).size());

    answer = ask(GMA_NoticeCheck, "{\"ServerID\":1}", *mConfig);
    EXPECT_EQ(150u, parse(answer.reply).size());
    // Flag 6: notices that share bit 1 or bit 2 with it.
    answer = ask(GMA_NoticeCheck, "{\"Flag\":6}", *mConfig);
    Json::Value notices = parse(answer.reply);
    size_t sharing = 0;
    // Flags run 0 to 7 in turn, and 2 to 7 share a bit with 6. The 144 rows of 18 full rounds give
    // 108 matches, and the last six rows (flags 0 to 5) give 4 more, for 112.
    for (int i = 0; i < 150; ++i) {
        sharing += (i % 8 & 6) != 0 ? 1 : 0;
    }
    EXPECT_EQ(sharing, notices.size());
    for (const Json::Value& notice : notices) {
        EXPECT_NE(0, notice["Notices"]["Flag"].asInt() & 6);
    }
}

// A stored request longer than any fixed buffer is read whole; one that does
// not parse is logged and left out; one of the wrong shape is left out.
TEST_F(RecordCheckTest, StoredRequestsOfAnyLengthAndBrokenOnes)
{
    // A 5000-byte mail body makes the stored request far longer than the other rows.
    const std::string body(5000, 'b');
    record(GMA_Mail, "{\"Mail\":\"t^" + body + "\",\"Name\":\"long\",\"ServerID\":1,\"Time\":1}", 100);
    // Cut off in the middle: this row fails to parse and produces the error line checked below.
    record(GMA_Mail, "{\"Mail\":\"t^b\",\"Name\":", 101);
    // Valid JSON of the wrong shape (Mail is a number, and the next row is an array): left out
    // without failing the check.
    record(GMA_Mail, "{\"Mail\":7,\"Name\":\"typed\",\"ServerID\":1}", 102);
    record(GMA_Mail, "[1,2]", 103);
    record(GMA_Mail, "{\"Mail\":\"t^b\",\"Name\":\"short\",\"ServerID\":1}", 104);
    std::string log;
    Answer answer = askLogged(GMA_MailCheck, "{\"ServerID\":1}", *mConfig, log);
    // Rows left out do not change the code as long as any entry remains.
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value entries = parse(answer.reply);
    ASSERT_EQ(2u, entries.size()) << answer.reply;
    std::string mails[2] = {entries[0]["Mails"]["Mail"].asString(), entries[1]["Mails"]["Mail"].asString()};
    // Either order is accepted because the reply does not fix the order of its entries.
    EXPECT_TRUE((mails[0] == "t^" + body && mails[1] == "t^b") || (mails[1] == "t^" + body && mails[0] == "t^b"));
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_MailCheck] Log data parse error: ")) << log;
}

TEST_F(RecordCheckTest, FailuresAndEmptyHistory)
{
    // An empty history answers GMR_NotFoundData with an empty array.
    Answer answer = ask(GMA_KickCheck, "{\"ServerID\":0}", *mConfig);
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("[]\n", answer.reply);

    // A request that does not parse gives GMR_RequestError, while a parsed array instead of an
    // object gives the separate code GMR_Unknown.
    answer = ask(GMA_KickCheck, "{\"ServerID\":", *mConfig);
    EXPECT_EQ(GMR_RequestError, answer.code);
    answer = ask(GMA_KickCheck, "[]", *mConfig);
    EXPECT_EQ(GMR_Unknown, answer.code);

    // For an unreachable port, only the generic connect line is checked.
    std::unique_ptr<DunmereConfig> dead = configWith(Link{kGMLog, {}, kDeadPort});
    std::string log;
    answer = askLogged(GMA_KickCheck, "{\"ServerID\":0}", *dead, log);
    EXPECT_EQ(GMR_DBError, answer.code);
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_KickCheck] Connecting to Server Default failed.\n")) << log;

    // For a missing database, both the generic line and a detailed line are expected. The detailed
    // line names the database, the test server's host and port, and the server's own error text.
    std::unique_ptr<DunmereConfig> missing = configWith(Link{"gmq_no_such_database", {}});
    answer = askLogged(GMA_KickCheck, "{\"ServerID\":0}", *missing, log);
    EXPECT_EQ(GMR_DBError, answer.code);
    // The link and the database's reason, next to the design's line.
    const TestDatabase::Settings db = TestDatabase::settings();
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_KickCheck] Connecting to Server Default failed.\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find("[ERROR][Handler_KickCheck] Connecting to database gmq_no_such_database on " + db.host + ":" +
                       std::to_string(db.port) + " failed: Unknown database 'gmq_no_such_database'\n"))
        << log;
}
