// The log-table query handlers against daily log tables of their own on the
// test server: every handler's record, the 101-record cap across days, days
// without a table, ranges across midnight and a daylight-saving change, the
// recharge sum in 64 bits, the online count and the action lines.
#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "GMQueryAsk.h"
#include "GMQueryTestKit.h"
#include "JsonWriter.h"
#include "LocalTime.h"

using GMQueryAsk::Answer;
using GMQueryAsk::ask;
using GMQueryAsk::askLogged;
using GMQueryAsk::parse;
using GMQueryTestKit::Link;
using GMQueryTestKit::ScratchDatabase;

namespace {

// Scratch log database names; the name also appears in the handlers' log lines as host:database,
// which RecordsAreCappedAt101AcrossDays matches against.
const char kLogA[] = "gmq_log_a";
const char kLogB[] = "gmq_log_b";
// A fixed 86400 seconds, not a calendar day; dayTime recomputes local noon from the date this
// offset reaches rather than trusting the clock time it lands on.
const long kDay = 24 * 3600;

// Searching resumes just past the inserted text, so a replacement that contains `from` is not
// replaced again; e.g. "a%T%b" with "%T%" to "123" gives "a123b".
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One row of a daily log table; `time` fills LogTime and also picks which day's table the row goes
// into.
struct Line {
    long time;
    int serverID;
    std::string name;
    int logType;
    int param0, param1, param2, param3;
    std::string description;
};

// Adds a line to the daily table of its day.
void addLine(ScratchDatabase& database, const Line& l)
{
    // Account is always "acc_" plus the name, Level 7 and VipLevel 3, which the ActionLines reply
    // echoes. Name and description go between quotes unchanged, so names needing SQL escaping use
    // their own INSERT. The day's table must already exist.
    database.run("INSERT INTO `Logs_" + GMQueryTestKit::daySuffix(l.time) +
                 "` (ServerAccountID, Account, Name, Level, VipLevel, LogTime, LogType, Param0, Param1, Param2, "
                 "Param3, ParamDescription) VALUES (" +
                 std::to_string(l.serverID) + ", 'acc_" + l.name + "', '" + l.name + "', 7, 3, " +
                 std::to_string(l.time) + ", " + std::to_string(l.logType) + ", " + std::to_string(l.param0) + ", " +
                 std::to_string(l.param1) + ", " + std::to_string(l.param2) + ", " + std::to_string(l.param3) + ", '" +
                 l.description + "')");
}

// The name is placed unchanged between JSON quotes, so callers pass it already JSON-escaped, as
// NamesAreEscapedAndBounded does.
std::string request(const std::string& name, int serverID, long start, long stop)
{
    return "{\"Name\":\"" + name + "\",\"ServerID\":" + std::to_string(serverID) +
           ",\"StartTime\":" + std::to_string(start) + ",\"StopTime\":" + std::to_string(stop) + "}";
}

// Log database A holds today's table, yesterday's and the one of three days
// ago; the day before yesterday has none. B holds today's.
class LogQueryTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test shares these tables; each test uses player
    // names of its own so their lines do not meet. Day 2 of A deliberately has no table.
    static void SetUpTestSuite()
    {
        sLogA.reset(new ScratchDatabase(kLogA, "log", {}));
        sLogB.reset(new ScratchDatabase(kLogB, "log", {}));
        // Fixed once, so every dayTime moment and every request range in the suite is measured
        // against the same now.
        sNow = time(nullptr);
        for (long day : {0L, 1L, 3L}) {
            GMQueryTestKit::createDayTable(*sLogA, sNow - day * kDay);
        }
        GMQueryTestKit::createDayTable(*sLogB, sNow);
    }

    static void TearDownTestSuite()
    {
        sLogA.reset();
        sLogB.reset();
    }

    // Log database A serves servers 1 and 2, B server 3.
    static std::unique_ptr<DunmereConfig> config()
    {
        // A and B split servers 1, 2 and 3 between them; a request for server 0 reaches both log
        // links, which ActionLines and PlayerOnLineNum rely on and single-link handlers refuse.
        return GMQueryAsk::loadConfig(
            GMQueryTestKit::dmrJson({Link{"game", {1}}}, {Link{kLogA, {1, 2}}, Link{kLogB, {3}}}, Link{"gmlog", {}}));
    }

    // A moment of the day `daysAgo` before today, inside that day and never
    // after now: local noon, or early today when today's noon is still ahead.
    static long dayTime(long daysAgo, int secondsAfterNoon = 0)
    {
        // Stepping back whole kDay units from now reaches the wanted date; only its calendar date
        // is used below.
        time_t t = static_cast<time_t>(sNow - daysAgo * kDay);
        struct tm local;
        localtime_r(&t, &local);
        const int year = local.tm_year + 1900;
        // Local noon of that date, through localTime, so the result follows the local calendar and
        // its daylight-saving rule.
        const long noon = localTime(year, local.tm_mon + 1, local.tm_mday, 12, 0, 0);
        // For past days noon is always behind now; only today can fail this check.
        if (noon + secondsAfterNoon <= sNow) {
            return noon + secondsAfterNoon;
        }
        // Fallback for today before noon: midnight plus the offset folded below 600 seconds,
        // capped at now. E.g. at 09:00, dayTime(0, 50) gives 00:00:50; at 00:00:20 it gives now
        // itself.
        const long midnight = localTime(year, local.tm_mon + 1, local.tm_mday, 0, 0, 0);
        return std::min(midnight + secondsAfterNoon % 600, sNow);
    }

    // Created in SetUpTestSuite and shared by all tests; B holds only today's table.
    static std::unique_ptr<ScratchDatabase> sLogA;
    static std::unique_ptr<ScratchDatabase> sLogB;
    static long sNow;
};

std::unique_ptr<ScratchDatabase> LogQueryTest::sLogA;
std::unique_ptr<ScratchDatabase> LogQueryTest::sLogB;
long LogQueryTest::sNow = 0;

}  // namespace

// Each handler once: one matching line and lines it must leave out (another
// type, another server, another player).
TEST_F(LogQueryTest, EveryHandlerAnswersItsRecords)
{
    // One handler check: the line's LogType and Param0; Param1 to Param3 are always 11, 12 and 13.
    // The expected reply shows which of them the handler reports and under which keys.
    struct Case {
        GMAction action;
        int logType;
        int param0;
        const char* description;
        const char* reply;  // %T%: the line's time
    };
    const Case cases[] = {
        {GMA_RechargeLog, 12, 12, "ord-1",
         "[{\"OrderSerial\":\"ord-1\",\"RechargeAmount\":11,\"RechargeTime\":%T%}]\n"},
        {GMA_ItemEventLog, 14, 10, "d",
         "[{\"Description\":\"d\",\"EventType\":14,\"ItemId\":12,\"ItemNumber\":13,\"ItemType\":11,\"LogTime\":%T%,"
         "\"WayToGet\":10}]\n"},
        {GMA_ActivityRewardLog, 11, 9, "act",
         "[{\"ActivityId\":\"act\",\"Number\":11,\"RewardTime\":%T%,\"RewardType\":11}]\n"},
        {GMA_ActivityRewardLog, 14, 9, "act",
         "[{\"ActivityId\":\"act\",\"ItemId\":12,\"ItemNumber\":13,\"ItemType\":11,\"RewardTime\":%T%,"
         "\"RewardType\":14}]\n"},
        {GMA_ActivityMallLog, 14, 9, "23", "[{\"ItemId\":12,\"ItemNumber\":13,\"ItemType\":11,\"RewardTime\":%T%}]\n"},
        {GMA_MoneyChangeLog, 17, 10, "d",
         "[{\"Desc\":\"d\",\"LogTime\":%T%,\"LogType\":17,\"Param0\":10,\"Param1\":11,\"Param3\":13}]\n"},
        {GMA_GoldMoneyChangeLog, 13, 10, "d",
         "[{\"Desc\":\"d\",\"LogTime\":%T%,\"LogType\":13,\"Param0\":10,\"Param1\":11,\"Param3\":13}]\n"},
        {GMA_SparChangeLog, 33, 10, "d",
         "[{\"Desc\":\"d\",\"LogTime\":%T%,\"LogType\":33,\"Param0\":10,\"Param1\":11,\"Param2\":12,\"Param3\":13}]\n"},
        {GMA_SkillUpgradeLog, 34, 10, "d", "[{\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param2\":12}]\n"},
        {GMA_SkillAdvanceLog, 35, 10, "d",
         "[{\"Desc\":\"d\",\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param3\":13}]\n"},
        {GMA_TalentUnlockLog, 36, 10, "d", "[{\"LogTime\":%T%,\"Param0\":10,\"Param1\":11}]\n"},
        {GMA_TalentUpgradeLog, 37, 10, "d",
         "[{\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param2\":12,\"Param3\":13}]\n"},
        {GMA_MeridianUpgradeLog, 53, 10, "d", "[{\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param2\":12}]\n"},
        {GMA_EquipStoneLog, 50, 10, "d",
         "[{\"LogTime\":%T%,\"LogType\":50,\"Param0\":10,\"Param1\":11,\"Param2\":12}]\n"},
        {GMA_CombineStoneLog, 52, 10, "d",
         "[{\"Desc\":\"d\",\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param2\":12,\"Param3\":13}]\n"},
        {GMA_ArenaLog, 39, 10, "d", "[{\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param2\":12,\"Param3\":13}]\n"},
        {GMA_EquipUpgradeLog, 21, 10, "d", "[{\"LogTime\":%T%,\"Param0\":10,\"Param1\":11,\"Param3\":13}]\n"},
        {GMA_EquipAdvanceLog, 22, 10, "d", "[{\"LogTime\":%T%,\"Param0\":10,\"Param2\":12,\"Param3\":13}]\n"},
        {GMA_RechargeSum, 12, 12, "ord-2", "{\"Sum\":11}\n"},
    };
    // Built once here; every case queries the same configuration.
    std::unique_ptr<DunmereConfig> configuration = config();
    int index = 0;
    for (const Case& c : cases) {
        // index is incremented here, so the dayTime offsets below run from 1 to 19 seconds and
        // each case's line has its own time.
        const std::string name = "member" + std::to_string(index++);
        SCOPED_TRACE(std::to_string(c.action) + " " + name);
        // Yesterday, whose table exists in A.
        const long at = dayTime(1, index);
        addLine(*sLogA, Line{at, 1, name, c.logType, c.param0, 11, 12, 13, c.description});
        // Left out: another log type, another server, another player.
        addLine(*sLogA, Line{at + 1, 1, name, 99, c.param0, 11, 12, 13, c.description});
        // Server 2 shares database A with server 1, so the handler must filter by ServerAccountID,
        // not only by database.
        addLine(*sLogA, Line{at + 2, 2, name, c.logType, c.param0, 11, 12, 13, c.description});
        // A name that only starts with the player's name; the match must be exact.
        addLine(*sLogA, Line{at + 3, 1, name + "x", c.logType, c.param0, 11, 12, 13, c.description});
        // The range covers yesterday; the day before it has no table and must not fail the
        // request.
        Answer answer = ask(c.action, request(name, 1, sNow - 2 * kDay, sNow), *configuration);
        EXPECT_EQ(GMR_Ok, answer.code);
        EXPECT_EQ(replaceAll(c.reply, "%T%", std::to_string(at)), answer.reply);
    }
}

// 120 lines yesterday and 10 three days ago: the newest 100 of yesterday
// (the statement's limit), then one more from three days ago; the day
// between has no table and is passed over without failing the request.
TEST_F(LogQueryTest, RecordsAreCappedAt101AcrossDays)
{
    // Noon of yesterday and noon of three days ago, both with tables in A.
    const long yesterday = dayTime(1, 0);
    const long older = dayTime(3, 0);
    // Param1 carries the index so each record's origin can be checked; times rise by one second.
    for (int i = 0; i < 120; ++i) {
        addLine(*sLogA, Line{yesterday + i, 1, "Many", 11, 0, i, 0, 0, "y"});
    }
    for (int i = 0; i < 10; ++i) {
        // Param1 from 1000 marks the older day's rows.
        addLine(*sLogA, Line{older + i, 1, "Many", 11, 0, 1000 + i, 0, 0, "o"});
    }
    std::unique_ptr<DunmereConfig> configuration = config();
    std::string log;
    // Four days back: today has no "Many" lines, and days 2 and 4 have no table.
    Answer answer = askLogged(GMA_MoneyChangeLog, request("Many", 1, sNow - 4 * kDay, sNow), *configuration, log);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value records = parse(answer.reply);
    ASSERT_EQ(101u, records.size());
    // Newest first: record 0 is yesterday+119 and record 99 is yesterday+(119-99)=yesterday+20, so
    // the 100-row limit drops the 20 oldest of yesterday.
    EXPECT_EQ(yesterday + 119, records[0]["LogTime"].asInt64());
    EXPECT_EQ(yesterday + 20, records[99]["LogTime"].asInt64());
    // The 101st record is the newest of three days ago, older+9 with Param1 1009.
    EXPECT_EQ(older + 9, records[100]["LogTime"].asInt64());
    EXPECT_EQ(1009, records[100]["Param1"].asInt());
    // The missing day 2 table leaves only this error line naming the handler and host:database;
    // the answer is still Ok.
    EXPECT_NE(std::string::npos,
              log.find("[ERROR][Handler_MoneyChangeLog] [127.0.0.1:gmq_log_a] Can't create statement!\n"))
        << log;
}

// A day without a table costs nothing but its line; RechargeSum logs none.
TEST_F(LogQueryTest, DaysWithoutTablesArePassedOver)
{
    // Three days ago, a day whose table exists, behind day 2 which has none.
    const long older = dayTime(3, 30);
    addLine(*sLogA, Line{older, 1, "Gap", 12, 12, 500, 0, 0, "g"});
    std::unique_ptr<DunmereConfig> configuration = config();
    std::string log;
    // The start lies 13 hours before the same clock time three days ago, at the latest 10:59:59
    // that day, so noon+30 of day 3 is inside.
    Answer answer = askLogged(GMA_RechargeLog, request("Gap", 1, sNow - 3 * kDay - 3600 * 13, 0), *configuration, log);
    EXPECT_EQ(GMR_Ok, answer.code);
    // OrderSerial comes from ParamDescription and RechargeAmount from Param1.
    EXPECT_EQ("[{\"OrderSerial\":\"g\",\"RechargeAmount\":500,\"RechargeTime\":" + std::to_string(older) + "}]\n",
              answer.reply);

    answer = askLogged(GMA_RechargeSum, request("Gap", 1, sNow - 3 * kDay - 3600 * 13, 0), *configuration, log);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Sum\":500}\n", answer.reply);
    // RechargeSum passes the missing table over without an error line.
    EXPECT_EQ(std::string::npos, log.find("[ERROR][Handler_RechargeSum]")) << log;

    // A start of 0 with a stop before today: no day at all.
    answer = ask(GMA_RechargeLog, request("Gap", 1, 0, sNow - 2 * kDay), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
    answer = ask(GMA_RechargeSum, request("Gap", 1, 0, sNow - 2 * kDay), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Sum\":0}\n", answer.reply);
    answer = ask(GMA_ActionLines, request("Gap", 1, 0, sNow - 2 * kDay), *configuration);
    // Unlike RechargeLog and RechargeSum, ActionLines answers NotFoundData when there is nothing.
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
}

// Recharges of 2,000,000,000 on three days: the total leaves 32 bits.
TEST_F(LogQueryTest, RechargeSumAddsInSixtyFourBits)
{
    // Each day with a table gets 2,000,000,000 plus 1 counted.
    for (long day : {0L, 1L, 3L}) {
        const long at = dayTime(day, 40);
        addLine(*sLogA, Line{at, 1, "Whale", 12, 12, 2000000000, 0, 0, "w"});
        addLine(*sLogA, Line{at + 1, 1, "Whale", 12, 12, 1, 0, 0, "w"});
        // Not recharges.
        addLine(*sLogA, Line{at + 2, 1, "Whale", 12, 11, 5, 0, 0, "w"});
        addLine(*sLogA, Line{at + 3, 1, "Whale", 13, 12, 5, 0, 0, "w"});
    }
    std::unique_ptr<DunmereConfig> configuration = config();
    Answer answer = ask(GMA_RechargeSum, request("Whale", 1, sNow - 4 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    // 3 x (2,000,000,000 + 1) = 6,000,000,003, beyond both 2^31-1 and 2^32.
    EXPECT_EQ("{\"Sum\":6000000003}\n", answer.reply);

    answer = ask(GMA_RechargeSum, request("Nobody", 1, sNow - 4 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    // A player with no lines sums to 0 with Ok, not an error.
    EXPECT_EQ("{\"Sum\":0}\n", answer.reply);
}

// Days are local calendar days: a range from before midnight across the
// night the clocks go forward reads each day's table once, newest first.
TEST_F(LogQueryTest, RangesAcrossMidnightAndADaylightSavingChange)
{
    ZoneGuard zone("Europe/Berlin");
    // A database of its own, so only the three tables made below exist in it.
    ScratchDatabase spring("gmq_log_dst", "log", {});
    // 29 March 2026: 02:00 becomes 03:00.
    const long lines[] = {
        localTime(2026, 3, 28, 23, 20, 0),  // before the range
        localTime(2026, 3, 28, 23, 50, 0), localTime(2026, 3, 29, 0, 10, 0), localTime(2026, 3, 29, 3, 30, 0),
        localTime(2026, 3, 30, 0, 5, 0),   localTime(2026, 3, 30, 1, 0, 0),  // after the range
    };
    for (long at : lines) {
        const std::string table = "Logs_" + GMQueryTestKit::daySuffix(at);
        // Created per line's day; the six moments fall on the 28th, 29th and 30th, hence three
        // tables.
        spring.run("CREATE TABLE IF NOT EXISTS `" + table + "` LIKE `log`.`LogsTemplate`");
        // Type 4 rows feed ActionLines, type 37 rows TalentUpgradeLog.
        addLine(spring, Line{at, 1, "Night", 4, 0, 0, 0, 0, "n"});
        addLine(spring, Line{at, 1, "Night", 37, 0, 0, 0, 0, "n"});
    }
    EXPECT_EQ(3u, spring.query("SHOW TABLES").size());
    std::unique_ptr<DunmereConfig> configuration = GMQueryAsk::loadConfig(
        GMQueryTestKit::dmrJson({Link{"game", {1}}}, {Link{"gmq_log_dst", {1}}}, Link{"gmlog", {}}));
    // The range holds lines[1] to lines[4]: 23:20 on the 28th is before it, 01:00 on the 30th
    // after it; 00:05 on the 30th is inside.
    const long start = localTime(2026, 3, 28, 23, 30, 0);
    const long stop = localTime(2026, 3, 30, 0, 30, 0);

    Answer answer = ask(GMA_TalentUpgradeLog, request("Night", 1, start, stop), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value records = parse(answer.reply);
    ASSERT_EQ(4u, records.size()) << answer.reply;
    for (int i = 0; i < 4; ++i) {
        // Newest first, lines[4] down to lines[1], each once, though the 29th lasts only 23 hours.
        EXPECT_EQ(lines[4 - i], records[i]["LogTime"].asInt64()) << i;
    }

    answer = ask(GMA_ActionLines, request("Night", 1, start, stop), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    records = parse(answer.reply)["ActionLines"];
    ASSERT_EQ(4u, records.size()) << answer.reply;
    // Action lines are also newest first: lines[4] first, lines[1] last.
    EXPECT_EQ(lines[4], records[0]["Time"].asInt64());
    EXPECT_EQ(lines[1], records[3]["Time"].asInt64());
}

TEST_F(LogQueryTest, ActionLinesListLoginsAndLogoutsOfEveryLink)
{
    const long today = dayTime(0, 50);
    // Types 4 and 5 are action lines; the type 11 line at today+30 must not appear.
    addLine(*sLogA, Line{today, 1, "Walker", 4, 0, 0, 0, 0, "in"});
    addLine(*sLogA, Line{today + 60, 1, "Walker", 5, 1, 2, 3, 4, "out"});
    addLine(*sLogA, Line{today + 30, 1, "Walker", 11, 0, 0, 0, 0, "money"});
    std::unique_ptr<DunmereConfig> configuration = config();
    Answer answer = ask(GMA_ActionLines, request("Walker", 1, sNow - kDay, sNow), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    // The logout at today+60 comes before the login; Account, Level and VipLevel are the values
    // addLine writes.
    EXPECT_EQ("{\"Account\":\"acc_Walker\",\"ActionLines\":[{\"Level\":7,\"LogType\":5,\"Param0\":1,\"Param1\":2,"
              "\"Param2\":3,\"Param3\":4,\"ParamDescription\":\"out\",\"Time\":" +
                  std::to_string(today + 60) +
                  ",\"VipLevel\":3},{\"Level\":7,\"LogType\":4,\"Param0\":0,\"Param1\":0,\"Param2\":0,\"Param3\":0,"
                  "\"ParamDescription\":\"in\",\"Time\":" +
                  std::to_string(today) + ",\"VipLevel\":3}],\"Name\":\"Walker\",\"ServerID\":1}\n",
              answer.reply);

    // Server 0: both log databases, lines of both in one list.
    addLine(*sLogB, Line{today + 5, 3, "Walker", 4, 0, 0, 0, 0, "b"});
    // Server 0 reads A and B: two lines from A and one from B.
    answer = ask(GMA_ActionLines, request("Walker", 0, sNow - kDay, sNow), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    Json::Value reply = parse(answer.reply);
    EXPECT_EQ(3u, reply["ActionLines"].size()) << answer.reply;
    // The reply names server 3, the server of B's line, not the 0 requested.
    EXPECT_EQ(3, reply["ServerID"].asInt());

    // At most 101 lines.
    for (int i = 0; i < 150; ++i) {
        // Server 2, alternating types 4 and 5, each earlier than today's moment; all fall within
        // the last kDay.
        addLine(*sLogA, Line{today - 100 - i, 2, "Runner", 4 + i % 2, 0, 0, 0, 0, ""});
    }
    answer = ask(GMA_ActionLines, request("Runner", 2, sNow - kDay, sNow), *configuration);
    EXPECT_EQ(101u, parse(answer.reply)["ActionLines"].size());

    answer = ask(GMA_ActionLines, request("Nobody", 1, sNow - kDay, sNow), *configuration);
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
    // A StartTime that is not a number is a request error, answered with "[]".
    answer = ask(GMA_ActionLines, "{\"Name\":\"Walker\",\"StartTime\":\"yesterday\"}", *configuration);
    EXPECT_EQ(GMR_RequestError, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
}

TEST_F(LogQueryTest, PlayerOnLineNumTakesTodaysLatestCount)
{
    std::unique_ptr<DunmereConfig> configuration = config();
    // No type 8 line exists yet for server 1: Ok with "[]".
    Answer answer = ask(GMA_PlayerOnLineNum, "{\"ServerID\":1}", *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("[]\n", answer.reply);

    const long today = dayTime(0, 70);
    addLine(*sLogA, Line{today, 1, "", 8, 40, 0, 0, 0, ""});
    // The later of server 1's two counts wins; server 2's 50 is left out though it is newer.
    addLine(*sLogA, Line{today + 10, 1, "", 8, 42, 0, 0, 0, ""});
    addLine(*sLogA, Line{today + 20, 2, "", 8, 50, 0, 0, 0, ""});
    answer = ask(GMA_PlayerOnLineNum, "{\"ServerID\":1}", *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Num\":42,\"ServerID\":1}\n", answer.reply);

    // Every link: the last link with a count gives it.
    addLine(*sLogB, Line{today - 10, 3, "", 8, 7, 0, 0, 0, ""});
    // B is read after A, so its count of 7 and server 3 are given even though A's lines are newer.
    answer = ask(GMA_PlayerOnLineNum, "{\"ServerID\":0}", *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("{\"Num\":7,\"ServerID\":3}\n", answer.reply);
}

TEST_F(LogQueryTest, SingleLinkHandlersNeedExactlyOneLogDatabase)
{
    std::unique_ptr<DunmereConfig> configuration = config();
    std::string log;
    // Server 0 matches both log links, so a single-link handler refuses it with DBError and this
    // log line.
    Answer answer = askLogged(GMA_ArenaLog, request("Any", 0, 0, 0), *configuration, log);
    EXPECT_EQ(GMR_DBError, answer.code);
    EXPECT_EQ("[]\n", answer.reply);
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_ArenaLog] Can't found DB info.\n")) << log;
    // Server 9 has no link: DBError again, but RechargeSum answers "null", not "[]".
    answer = ask(GMA_RechargeSum, request("Any", 9, 0, 0), *configuration);
    EXPECT_EQ(GMR_DBError, answer.code);
    EXPECT_EQ("null\n", answer.reply);

    // One log database: server 0 is a server ID like any other.
    const long today = dayTime(0, 80);
    addLine(*sLogA, Line{today, 0, "Zero", 39, 1, 2, 3, 4, ""});
    // With A serving only server 1, server 0 resolves to that single link and matches rows whose
    // ServerAccountID is 0.
    std::unique_ptr<DunmereConfig> one =
        GMQueryAsk::loadConfig(GMQueryTestKit::dmrJson({Link{"game", {1}}}, {Link{kLogA, {1}}}, Link{"gmlog", {}}));
    answer = ask(GMA_ArenaLog, request("Zero", 0, sNow - kDay, sNow), *one);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("[{\"LogTime\":" + std::to_string(today) + ",\"Param0\":1,\"Param1\":2,\"Param2\":3,\"Param3\":4}]\n",
              answer.reply);

    // An empty name is refused before any database is read.
    answer = askLogged(GMA_ArenaLog, request("", 1, 0, 0), *configuration, log);
    EXPECT_EQ(GMR_RequestError, answer.code);
    EXPECT_NE(std::string::npos, log.find("[ERROR][Handler_ArenaLog] Player name is empty.\n")) << log;
}

// Quotes and backslashes in a name match only that player; a name too long
// for the statement is refused.
TEST_F(LogQueryTest, NamesAreEscapedAndBounded)
{
    const long today = dayTime(1, 90);
    const char* names[] = {"q\\\"1", "q''1", "q\\\\1"};  // as SQL literals: q"1, q'1, q\1
    // The JSON-escaped forms of the same three names.
    const char* json[] = {"q\\\"1", "q'1", "q\\\\1"};
    for (int i = 0; i < 3; ++i) {
        // Written here rather than with addLine because these names need SQL escaping; Param0
        // tells which row came back.
        sLogA->run("INSERT INTO `Logs_" + GMQueryTestKit::daySuffix(today) +
                   "` (ServerAccountID, Name, LogTime, LogType, Param0) VALUES (1, '" + names[i] + "', " +
                   std::to_string(today + i) + ", 39, " + std::to_string(i) + ")");
    }
    std::unique_ptr<DunmereConfig> configuration = config();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(json[i]);
        Answer answer = ask(GMA_ArenaLog, request(json[i], 1, sNow - 2 * kDay, sNow), *configuration);
        EXPECT_EQ(GMR_Ok, answer.code);
        Json::Value records = parse(answer.reply);
        ASSERT_EQ(1u, records.size()) << answer.reply;
        // Each name finds exactly its own row, not the others.
        EXPECT_EQ(i, records[0]["Param0"].asInt());
    }
    // The name `" OR "1"="1` must find nothing.
    Answer answer = ask(GMA_ArenaLog, request("\\\" OR \\\"1\\\"=\\\"1", 1, sNow - 2 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    EXPECT_EQ("[]\n", answer.reply);

    // 300 characters are accepted (Ok, no rows) and 2000 are refused.
    answer = ask(GMA_ArenaLog, request(std::string(300, 'n'), 1, sNow - 2 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_Ok, answer.code);
    answer = ask(GMA_ArenaLog, request(std::string(2000, 'n'), 1, sNow - 2 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_RequestError, answer.code);
    // ActionLines has a lower bound: 111 characters are accepted and answer NotFoundData, 112 are
    // refused.
    answer = ask(GMA_ActionLines, request(std::string(111, 'n'), 1, sNow - 2 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_NotFoundData, answer.code);
    answer = ask(GMA_ActionLines, request(std::string(112, 'n'), 1, sNow - 2 * kDay, sNow), *configuration);
    EXPECT_EQ(GMR_RequestError, answer.code);
}
