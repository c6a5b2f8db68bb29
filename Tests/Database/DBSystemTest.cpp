// The asynchronous database service against the private test server: result
// records byte for byte, round robin over workers, refusals and failures,
// values that wrap the rings' ends, a database that goes away and comes back,
// and many threads queueing while one polls. Also the typed values of the
// database packet ring on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CaptureStdout.h"
#include "DBSystem.h"
#include "PaymentLinkProxy.h"
#include "TestDatabase.h"

using Engine::Int32;
using Engine::Int64;
using Engine::UInt32;
using Engine::UInt64;
using Engine::DB::DBPacket;
using Engine::DB::DBSystem;

namespace {

const char* const kDatabase = "dbsystem_test";
// Default size of both rings passed to startup.
const Int32 kMiB = 1024 * 1024;

// A record's bytes as the layout defines them: little-endian numbers, a
// string as n = length + 1 and its bytes with the NUL, a blob as its length
// and its bytes. Written here from the layout, not from the service's code.
class Record {
public:
    // Going through UInt32 gives negative values their two's-complement bytes: -1 becomes ff ff ff
    // ff and -7 becomes f9 ff ff ff.
    Record& i32(Int32 value) { return little(static_cast<UInt64>(static_cast<UInt32>(value)), 4); }
    Record& i64(Int64 value) { return little(static_cast<UInt64>(value), 8); }
    Record& f32(float value)
    {
        // Copies the IEEE bits: 2.5f is 0x40200000 and goes out as 00 00 20 40.
        UInt32 bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        return little(bits, 4);
    }
    Record& str(const std::string& text)
    {
        // "hi" becomes 03 00 00 00 68 69 00, since the count includes the NUL.
        i32(static_cast<Int32>(text.size() + 1));
        mBytes += text;
        mBytes.push_back('\0');
        return *this;
    }
    Record& blob(const std::string& bytes)
    {
        // A blob has no NUL, so an empty blob is just four zero bytes.
        i32(static_cast<Int32>(bytes.size()));
        mBytes += bytes;
        return *this;
    }
    const std::string& bytes() const { return mBytes; }

private:
    Record& little(UInt64 value, int count)
    {
        // Lowest byte first, count bytes taken from value.
        for (int i = 0; i < count; ++i) {
            mBytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
        return *this;
    }

    std::string mBytes;
};

// Letters from 'a' + seed, cycling through the alphabet: pattern(3, 1) is "bcd".
std::string pattern(size_t n, char seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('a' + (static_cast<size_t>(seed) + i) % 26));
    }
    return s;
}

// One callback's report: its success flag, its statement ID and what it read.
struct Reply {
    bool isOk;
    Int32 statementID;
    // What the callback found after the record's header.
    std::string rest;
};

// Replies by the caller's value. Filled by the callbacks, which run on the
// test's own thread inside update().
std::map<UInt64, std::vector<Reply>>* gReplies = nullptr;
// Total across all tags, which waitForReplies compares with its target.
size_t gReplyCount = 0;
// Lets collectAndFollowUp queue into the fixture's service, since a callback receives no context
// of its own.
DBSystem* gService = nullptr;

void addReply(UInt64 tag, const Reply& reply)
{
    (*gReplies)[tag].push_back(reply);
    ++gReplyCount;
}

// Keeps the rest of the record as it stands.
void collect(bool isOk, UInt64 tag, Int32 statementID, DBPacket& result)
{
    // readData returns the unread remainder of the frame and puts its length in n; a null pointer
    // shows as "<unread>".
    Int32 n = 0;
    const char* rest = result.readData(n);
    addReply(tag, Reply{isOk, statementID, rest != nullptr ? std::string(rest, static_cast<size_t>(n)) : "<unread>"});
}

// Reads the result of a query for one text column through the ring's typed
// reads: the first set's rows, each text without its NUL, "|" between rows.
void collectTexts(bool isOk, UInt64 tag, Int32 statementID, DBPacket& result)
{
    // Starts at -2, so a count the read never filled shows up as rows=-2.
    Int32 rows = -2;
    result >> rows;
    std::string texts = "rows=" + std::to_string(rows);
    for (Int32 row = 0; row < rows; ++row) {
        Int32 length = -1;
        const char* text = result.readString(&length);
        // length counts the NUL, so length - 1 characters are kept; a null pointer or a zero
        // length shows as "<null>".
        texts += "|" + (text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length - 1)) : "<null>");
    }
    addReply(tag, Reply{isOk, statementID, texts});
}

// Reads selectEveryType's first set through the typed reads and writes each
// cell as text; a null string or blob pointer shows as "null".
void collectEveryType(bool isOk, UInt64 tag, Int32 statementID, DBPacket& result)
{
    Int32 rows = 0;
    result >> rows;
    std::string cells;
    for (Int32 row = 0; row < rows; ++row) {
        Int32 integer = -1;
        Int64 big = -1;
        float real = -1.0f;
        Int32 textLength = -1;
        Int32 blobLength = -1;
        // The columns are read in selectEveryType's order: 32-bit, 64-bit, float, text, blob.
        result >> integer >> big >> real;
        const char* text = result.readString(&textLength);
        const char* blob = result.readBlob(&blobLength);
        // textLength includes the NUL, so "text" prints as 'text'/5 and the empty text as ''/1.
        cells += std::to_string(integer) + "," + std::to_string(big) + "," + std::to_string(real) + "," +
                 (text != nullptr ? "'" + std::string(text) + "'/" + std::to_string(textLength) : "null") + "," +
                 (blob != nullptr ? std::to_string(blobLength) + " bytes" : "null") + ";";
    }
    addReply(tag, Reply{isOk, statementID, cells});
}

// Answers like collect and, for tags divisible by 10, queues a follow-up
// request from inside the callback (tag + 1,000,000), which a callback may do.
void collectAndFollowUp(bool isOk, UInt64 tag, Int32 statementID, DBPacket& result);

// Only the field that matches kind is used: number for both integer kinds, real for Real, and
// bytes for Text and Blob.
struct Param {
    enum Kind { Integer, BigInteger, Real, Text, Blob } kind;
    Int64 number;
    float real;
    std::string bytes;
};

Param integer(Int32 value)
{
    return Param{Param::Integer, value, 0.0f, ""};
}
Param bigInteger(Int64 value)
{
    return Param{Param::BigInteger, value, 0.0f, ""};
}
Param real(float value)
{
    return Param{Param::Real, 0, value, ""};
}
Param text(const std::string& value)
{
    return Param{Param::Text, 0, 0.0f, value};
}
Param blob(const std::string& value)
{
    return Param{Param::Blob, 0, 0.0f, value};
}

// Returns false when the service refuses the request. The tests expect this for an unknown
// statement, a worker outside the range, and a service that failed to start or was shut down.
// Worker -1 lets the service choose by round robin.
bool queue(DBSystem& service, Int32 statementID, UInt64 tag, Int32 worker, const std::vector<Param>& params,
           Engine::DB::DBSystemCallback callback = &collect)
{
    if (!service.beginQuery(statementID, tag, callback, worker)) {
        return false;
    }
    for (const Param& param : params) {
        switch (param.kind) {
        case Param::Integer:
            service.addParamInteger(static_cast<Int32>(param.number));
            break;
        case Param::BigInteger:
            service.addParamBigInteger(param.number);
            break;
        case Param::Real:
            service.addParamFloat(param.real);
            break;
        case Param::Text:
            // Passed as a C string, so a text is cut at its first NUL, as the echo test's third
            // case shows.
            service.addParamString(param.bytes.c_str());
            break;
        case Param::Blob:
            service.addParamBlob(param.bytes.data(), static_cast<Int32>(param.bytes.size()));
            break;
        }
    }
    return service.endQuery();
}

void collectAndFollowUp(bool isOk, UInt64 tag, Int32 statementID, DBPacket& result)
{
    collect(isOk, tag, statementID, result);
    // The bound keeps follow-ups from chaining: tag 30 queues 1000030, whose callback sees a tag
    // of at least 1,000,000 and queues nothing more.
    if (tag % 10 == 0 && tag < 1000000) {
        const UInt64 next = tag + 1000000;
        EXPECT_TRUE(queue(*gService, statementID, next, -1, {integer(static_cast<Int32>(next))}, &collectAndFollowUp));
    }
}

// Reads up to 8 bytes from at, lowest first, stopping at the string's end.
Int64 littleInt64(const std::string& bytes, size_t at)
{
    UInt64 value = 0;
    for (size_t i = 0; i < 8 && at + i < bytes.size(); ++i) {
        value |= static_cast<UInt64>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return static_cast<Int64>(value);
}

class DBSystemTest : public ::testing::Test {
protected:
    // The globals point at this test's map and service before anything is queued, and the runs
    // table is emptied so row counts start from zero.
    void SetUp() override
    {
        gReplies = &mReplies;
        gReplyCount = 0;
        gService = &mService;
        TestDatabase::RawSession session(kDatabase);
        ASSERT_TRUE(session.run("TRUNCATE TABLE runs"));
    }

    void TearDown() override
    {
        // The service is shut down before the globals are cleared, so they stay set until shutdown
        // returns.
        mService.shutdown();
        gService = nullptr;
        gReplies = nullptr;
    }

    // Both ring sizes default to 1 MiB; the port can point at a relay instead of the database.
    bool start(Int32 workers, int port = TestDatabase::settings().port, Int32 paramBufferSize = kMiB,
               Int32 resultBufferSize = kMiB)
    {
        const TestDatabase::Settings s = TestDatabase::settings();
        return mService.startup(workers, s.host.c_str(), s.user.c_str(), s.password.c_str(), kDatabase, port,
                                paramBufferSize, resultBufferSize);
    }

    // Polls update() until `count` replies have arrived in all; false after
    // 30 seconds.
    bool waitForReplies(size_t count)
    {
        // Callbacks fire only inside update(), so this loop must keep calling it; the count is
        // cumulative over the whole test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gReplyCount < count && std::chrono::steady_clock::now() < deadline) {
            mService.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return gReplyCount >= count;
    }

    // The one reply of `tag`, after checking that there is exactly one.
    Reply only(UInt64 tag)
    {
        const std::vector<Reply>& replies = mReplies[tag];
        EXPECT_EQ(1u, replies.size()) << "replies for tag " << tag;
        // A placeholder with isOk false when nothing came, so the caller's later checks fail
        // cleanly.
        return replies.empty() ? Reply{false, -1, "<none>"} : replies.front();
    }

    std::string scalar(const std::string& sql)
    {
        TestDatabase::RawSession session(kDatabase);
        std::vector<std::vector<std::string>> rows = session.query(sql);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }

    DBSystem mService;
    std::map<UInt64, std::vector<Reply>> mReplies;
};

const Int32 kConnectionID = 1;
// Each connection reports its own ID, so a reply shows which worker ran it.
const char* const kSelectConnectionID = "SELECT CAST(CONNECTION_ID() AS SIGNED)";

TEST_F(DBSystemTest, RoundRobinStartsWithTheSecondWorkerAndWraps)
{
    // With three workers the first round-robin request goes to worker 1, then to 2, 0 and 1 again;
    // a single worker takes every request.
    const struct {
        Int32 workers;
        std::vector<Int32> expected;
    } cases[] = {{1, {0, 0, 0}}, {3, {1, 2, 0, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workers);
        mReplies.clear();
        gReplyCount = 0;
        ASSERT_TRUE(start(c.workers));
        ASSERT_TRUE(mService.registerStatement(kConnectionID, true, kSelectConnectionID));

        // Each worker's connection, asked by naming the worker.
        for (Int32 w = 0; w < c.workers; ++w) {
            // Tags 100 + w record each named worker's connection ID, for comparison below.
            ASSERT_TRUE(queue(mService, kConnectionID, 100 + static_cast<UInt64>(w), w, {}));
        }
        // Worker numbers run from 0 to workers - 1, with -1 meaning round robin; anything else is
        // refused.
        EXPECT_FALSE(queue(mService, kConnectionID, 200, c.workers, {})) << "a worker past the last";
        EXPECT_FALSE(queue(mService, kConnectionID, 201, -2, {}));
        ASSERT_TRUE(waitForReplies(static_cast<size_t>(c.workers)));

        for (size_t i = 0; i < c.expected.size(); ++i) {
            ASSERT_TRUE(queue(mService, kConnectionID, i, -1, {}));
        }
        ASSERT_TRUE(waitForReplies(static_cast<size_t>(c.workers) + c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Reply reply = only(i);
            const Reply named = only(100 + static_cast<UInt64>(c.expected[i]));
            // The reply holds 4 bytes of row count, 8 bytes of connection ID and 4 bytes of end
            // mark, 16 in all.
            ASSERT_TRUE(reply.isOk);
            EXPECT_EQ(kConnectionID, reply.statementID);
            // rows, the id, end mark.
            ASSERT_EQ(16u, reply.rest.size());
            EXPECT_EQ(Record().i32(1).bytes(), reply.rest.substr(0, 4));
            // The ID at offset 4 must match the one from the worker the round robin was expected
            // to use.
            EXPECT_EQ(littleInt64(named.rest, 4), littleInt64(reply.rest, 4)) << "request " << i;
        }
        EXPECT_EQ(0u, mReplies.count(200));
        EXPECT_EQ(0u, mReplies.count(201));
        // Shut down so the next case starts a fresh service with another worker count.
        mService.shutdown();
    }
}

TEST_F(DBSystemTest, StatementWithoutResultsAnswersZeroAndEndMark)
{
    ASSERT_TRUE(start(1));
    ASSERT_TRUE(mService.registerStatement(1, false, "call recordRun(?, ?);"));
    ASSERT_TRUE(queue(mService, 1, 7, -1, {text("plain"), integer(42)}));
    ASSERT_TRUE(waitForReplies(1));
    const Reply reply = only(7);
    EXPECT_TRUE(reply.isOk);
    // Zero rows, then the -1 end mark.
    EXPECT_EQ(Record().i32(0).i32(-1).bytes(), reply.rest);
    EXPECT_EQ("1", scalar("SELECT COUNT(*) FROM runs WHERE tag = 'plain' AND value = 42"));
}

TEST_F(DBSystemTest, SeveralResultSetsOfEveryColumnTypeByteForByte)
{
    ASSERT_TRUE(start(1));
    ASSERT_TRUE(mService.registerStatement(1, true, "call selectEveryType();"));
    ASSERT_TRUE(queue(mService, 1, 1, -1, {}));
    ASSERT_TRUE(queue(mService, 1, 2, -1, {}, &collectEveryType));
    ASSERT_TRUE(waitForReplies(2));

    const Reply raw = only(1);
    ASSERT_TRUE(raw.isOk);
    const std::string row1 =
        Record().i32(-7).i64(9000000000LL).f32(2.5f).str("text").blob(std::string("\0\xff\0", 3)).bytes();
    // NULL cells read as 0, the empty text and the empty blob, like empty values.
    const std::string empty = Record().i32(0).i64(0).f32(0.0f).str("").blob("").bytes();
    // Three rows in the first set (the row with values, then two rows of NULLs), then the one-row
    // set holding "last", then the procedure's status set and the end mark.
    const std::string expected = Record().i32(3).bytes() + row1 + empty + empty +
                                 // The DECIMAL set cannot be bound and is left out.
                                 Record().i32(1).str("last").bytes() +
                                 // The procedure's status result, then the end mark.
                                 Record().i32(0).i32(-1).bytes();
    EXPECT_EQ(expected, raw.rest);

    const Reply typed = only(2);
    EXPECT_TRUE(typed.isOk);
    // std::to_string prints floats with six decimals. The empty blob reads as null, and the empty
    // text as '' with length 1.
    EXPECT_EQ("-7,9000000000,2.500000,'text'/5,3 bytes;"
              "0,0,0.000000,''/1,null;"
              "0,0,0.000000,''/1,null;",
              typed.rest);
}

TEST_F(DBSystemTest, ParametersOfEveryTypeReachTheStatement)
{
    ASSERT_TRUE(start(1));
    // The database layer's tests keep this procedure.
    ASSERT_TRUE(mService.registerStatement(1, true, "call engine_test.echoParams(?, ?, ?, ?, ?);"));
    const struct {
        Int32 integer;
        Int64 big;
        float real;
        std::string text;
        std::string blob;
        std::string textBack;
    } cases[] = {
        {5, 1LL << 40, 1.25f, "h\xc3\xa9llo", std::string("\0\x01\x02", 3), "h\xc3\xa9llo"},
        {-1, -2, -0.5f, "", "", ""},
        // A text goes to the statement up to its first NUL.
        {0, 0, 0.0f, std::string("ab\0cd", 5), "x", "ab"},
    };
    UInt64 tag = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(queue(mService, 1, tag++, -1,
                          {integer(c.integer), bigInteger(c.big), real(c.real), text(c.text), blob(c.blob)}));
    }
    ASSERT_TRUE(waitForReplies(tag));
    tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(tag);
        const Reply reply = only(tag++);
        EXPECT_TRUE(reply.isOk);
        // One echoed row with the text given back as textBack, then the procedure's status set and
        // the end mark.
        EXPECT_EQ(
            Record().i32(1).i32(c.integer).i64(c.big).f32(c.real).str(c.textBack).blob(c.blob).i32(0).i32(-1).bytes(),
            reply.rest);
    }
}

TEST_F(DBSystemTest, UnknownStatementAndDuplicateRegistrationAreRefused)
{
    ASSERT_TRUE(start(2));
    EXPECT_TRUE(mService.registerStatement(1, true, "SELECT CAST(1 AS SIGNED)"));
    // A second registration under ID 1 is refused and leaves the first text in place.
    EXPECT_FALSE(mService.registerStatement(1, true, "SELECT CAST(2 AS SIGNED)"));

    std::string log;
    {
        CaptureStdout capture;
        // Refused whether the worker is chosen by round robin or named; the log line is checked
        // below.
        EXPECT_FALSE(queue(mService, 9, 9, -1, {}));
        EXPECT_FALSE(queue(mService, 9, 10, 0, {}));
        log = capture.take();
    }
    EXPECT_NE(std::string::npos, log.find("[ERROR][DBSystemWorker] Unknown statement id 9\n")) << log;

    ASSERT_TRUE(queue(mService, 1, 1, -1, {}));
    ASSERT_TRUE(waitForReplies(1));
    // The first text stayed (a small constant comes back as a 32-bit column).
    EXPECT_EQ(Record().i32(1).i32(1).i32(-1).bytes(), only(1).rest);
    EXPECT_EQ(0u, mReplies.count(9));
    EXPECT_EQ(0u, mReplies.count(10));
    // Only the one valid request was ever answered.
    EXPECT_EQ(1u, gReplyCount);
}

TEST_F(DBSystemTest, FailuresAnswerOnceWithNothingAfterTheHeaderAndTheLinkStaysUsable)
{
    const struct {
        const char* sql;
        bool hasResult;
        std::vector<Param> params;
        const char* logged;
    } cases[] = {
        {"SELEC 1", true, {}, "] Error: You have an error in your SQL syntax"},
        {"call recordRun(?, ?);", false, {text("one only")}, "[ERROR][DBSystemWorker] Push param failed.\n"},
        {"call fails();", true, {}, "[ERROR][DBSystemWorker] failed at once\n"},
        {"call fails();", false, {}, "[ERROR][DBSystemWorker] failed at once\n"},
        // Rows before the error do not make it a success.
        {"call failsAfterSelect();", true, {}, "[ERROR][DBSystemWorker] failed after a select\n"},
    };
    ASSERT_TRUE(start(1));
    const Int32 kGood = 100;
    // A statement known to work; it is queued after each failing one on the same single
    // connection.
    ASSERT_TRUE(mService.registerStatement(kGood, true, "SELECT CAST(5 AS SIGNED)"));
    Int32 id = 0;
    for (const auto& c : cases) {
        // Statement IDs 0 to 4 follow the case order and match the tags used below.
        ASSERT_TRUE(mService.registerStatement(id++, c.hasResult, c.sql));
    }
    id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const UInt64 tag = static_cast<UInt64>(id);
        std::string log;
        {
            CaptureStdout capture;
            EXPECT_TRUE(queue(mService, id++, tag, -1, c.params));
            EXPECT_TRUE(queue(mService, kGood, tag + 1000, -1, {}));
            // The count is cumulative: after case k (counting from 0), id is k + 1 and 2(k + 1)
            // replies are due. The result is not checked here; only() reports a missing reply.
            waitForReplies(2 * static_cast<size_t>(id));
            log = capture.take();
        }
        const Reply reply = only(tag);
        EXPECT_FALSE(reply.isOk);
        // A failure carries nothing after the header, even when rows were read before the error.
        EXPECT_EQ("", reply.rest);
        EXPECT_TRUE(only(tag + 1000).isOk) << "the next statement on the same connection";
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }
}

TEST_F(DBSystemTest, ValuesThatWrapTheRingsEndOrOutgrowThemComeBackWhole)
{
    const struct {
        Int32 ringSize;
        size_t textSize;
        const char* what;
    } cases[] = {
        // Every second frame of ~60 KB crosses the end of a 100,000-byte ring.
        {100000, 60000, "wraps"},
        // Larger than the ring: it grows.
        {4096, 60000, "outgrows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mReplies.clear();
        gReplyCount = 0;
        // Both rings get the case's size.
        ASSERT_TRUE(start(1, TestDatabase::settings().port, c.ringSize, c.ringSize));
        ASSERT_TRUE(mService.registerStatement(1, true, "call echoText(?);"));
        // Five rounds, each echoing textSize letters that start at a different letter.
        for (UInt64 round = 0; round < 5; ++round) {
            // One at a time, so that each frame starts where the last one ended.
            ASSERT_TRUE(
                queue(mService, 1, round, -1, {text(pattern(c.textSize, static_cast<char>(round)))}, &collectTexts));
            ASSERT_TRUE(waitForReplies(round + 1));
            const Reply reply = only(round);
            EXPECT_TRUE(reply.isOk);
            // The echoed text must match letter for letter, whether the frame wrapped or the ring
            // grew.
            EXPECT_EQ("rows=1|" + pattern(c.textSize, static_cast<char>(round)), reply.rest) << "round " << round;
        }
        mService.shutdown();
    }
}

TEST_F(DBSystemTest, AParameterLargerThanTheStatementBufferIsRefusedAndTheRingGoesOn)
{
    // A 2 MiB request ring: the second value (1.5 MiB, after 1.2 MiB) wraps
    // its end, and both exceed what a statement can bind.
    ASSERT_TRUE(start(1, TestDatabase::settings().port, 2 * kMiB, kMiB));
    ASSERT_TRUE(mService.registerStatement(1, false, "call recordRun(?, ?);"));
    CaptureStdout capture;
    // 1,228,800 bytes, above the 1 MiB statement buffer.
    ASSERT_TRUE(queue(mService, 1, 1, -1, {blob(pattern(1200 * 1024, 1)), integer(1)}));
    ASSERT_TRUE(waitForReplies(1));
    // 1,572,864 bytes; together with the 1,228,800 before it, that passes the 2,097,152-byte ring
    // size.
    ASSERT_TRUE(queue(mService, 1, 2, -1, {blob(pattern(1536 * 1024, 2)), integer(2)}));
    ASSERT_TRUE(waitForReplies(2));
    ASSERT_TRUE(queue(mService, 1, 3, -1, {text("small"), integer(3)}));
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_FALSE(only(1).isOk);
    EXPECT_FALSE(only(2).isOk);
    EXPECT_TRUE(only(3).isOk);
    const std::string log = capture.take();
    EXPECT_NE(std::string::npos, log.find("Push param failed.")) << log;
    // Only value 3 reached the table.
    EXPECT_EQ("3", scalar("SELECT GROUP_CONCAT(value) FROM runs"));
}

TEST_F(DBSystemTest, RequestsQueuedWhileTheDatabaseIsAwayRunOnceWhenItIsBack)
{
    // A relay between the service and the database, which the test can cut and restore.
    PaymentLinkProxy proxy(TestDatabase::settings().port);
    ASSERT_NE(0, proxy.port());
    ASSERT_TRUE(start(1, proxy.port()));
    ASSERT_TRUE(mService.registerStatement(1, false, "call recordRun(?, ?);"));
    ASSERT_TRUE(mService.registerStatement(2, true, "call echoRun(?, ?);"));
    ASSERT_TRUE(queue(mService, 1, 0, -1, {text("before"), integer(0)}));
    ASSERT_TRUE(waitForReplies(1));

    CaptureStdout capture;
    proxy.cut();
    const int kAway = 6;
    for (int i = 1; i <= kAway; ++i) {
        // Odd tags use statement 1, which returns no rows; even tags use statement 2, which
        // returns the value.
        ASSERT_TRUE(queue(mService, i % 2 == 0 ? 2 : 1, static_cast<UInt64>(i), -1, {text("away"), integer(i)}));
    }
    // Polling goes on while the worker tries again and again.
    const std::string reconnecting = "[ERROR][DBSystemWorker] Reconnecting to db[127.0.0.1:dbsystem_test]...\n";
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t attempts = 0;
    // Recounts the reconnect lines over the whole log on each pass, until at least three have
    // appeared or 20 s have passed; update() keeps being called meanwhile.
    while (attempts < 3 && std::chrono::steady_clock::now() < deadline) {
        mService.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log += capture.take();
        attempts = 0;
        for (size_t at = log.find(reconnecting); at != std::string::npos; at = log.find(reconnecting, at + 1)) {
            ++attempts;
        }
    }
    ASSERT_GE(attempts, 3u) << log;
    EXPECT_EQ(1u, gReplyCount) << "no answer while the database is away";
    // All six requests are still waiting in the queue.
    EXPECT_EQ(kAway, mService.getCurQueryNum());

    ASSERT_TRUE(proxy.restore());
    ASSERT_TRUE(waitForReplies(1 + kAway));
    ASSERT_TRUE(queue(mService, 1, 99, -1, {text("after"), integer(99)}));
    ASSERT_TRUE(waitForReplies(2 + kAway));
    log += capture.take();

    for (int i = 1; i <= kAway; ++i) {
        SCOPED_TRACE(i);
        const Reply reply = only(static_cast<UInt64>(i));
        EXPECT_TRUE(reply.isOk);
        // Even tags get one row with their value, then the status set and the end mark; odd tags
        // get zero rows and the end mark.
        EXPECT_EQ(i % 2 == 0 ? Record().i32(1).i32(i).i32(0).i32(-1).bytes() : Record().i32(0).i32(-1).bytes(),
                  reply.rest);
    }
    EXPECT_EQ(2 + kAway, static_cast<int>(gReplyCount)) << "no callback twice";
    // The distinct values and the total rows are both 6, so every request ran exactly once.
    EXPECT_EQ("6", scalar("SELECT COUNT(DISTINCT value) FROM runs WHERE tag = 'away'"));
    EXPECT_EQ("6", scalar("SELECT COUNT(*) FROM runs WHERE tag = 'away'")) << "each ran once";
    const std::string connected = "[ERROR][DBSystemWorker] Connected to db[127.0.0.1:dbsystem_test].\n";
    // The connected line must appear once, with no reconnect line after it.
    const size_t first = log.find(connected);
    EXPECT_NE(std::string::npos, first) << log;
    EXPECT_EQ(std::string::npos, log.find(connected, first + 1)) << log;
    EXPECT_EQ(std::string::npos, log.find(reconnecting, first)) << "no attempt after the link is back";
}

TEST_F(DBSystemTest, ShutdownEndsAWorkerWaitingForItsDatabaseWithoutCallbacks)
{
    PaymentLinkProxy proxy(TestDatabase::settings().port);
    ASSERT_TRUE(start(1, proxy.port()));
    ASSERT_TRUE(mService.registerStatement(1, false, "call recordRun(?, ?);"));
    CaptureStdout capture;
    proxy.cut();
    // Queued after the cut, so its worker can only keep reconnecting.
    ASSERT_TRUE(queue(mService, 1, 1, -1, {text("dropped"), integer(1)}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string log;
    while (log.find("Reconnecting to db[") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log += capture.take();
    }
    ASSERT_NE(std::string::npos, log.find("Reconnecting to db[")) << log;
    // Shutdown happens while the worker waits; the update() that follows shows no callback ran and
    // the queue is empty.
    mService.shutdown();
    mService.update();
    EXPECT_EQ(0u, gReplyCount);
    EXPECT_EQ(0, mService.getCurQueryNum());
    // A shut-down service refuses new requests.
    EXPECT_FALSE(queue(mService, 1, 2, -1, {text("late"), integer(2)}));
}

TEST_F(DBSystemTest, StartupFailsWhenAWorkerCannotConnect)
{
    // The port of a relay that no longer exists once the block ends.
    int closedPort = 0;
    {
        PaymentLinkProxy proxy(TestDatabase::settings().port);
        closedPort = proxy.port();
    }
    CaptureStdout capture;
    // Startup with two workers fails when a worker cannot connect.
    EXPECT_FALSE(start(2, closedPort));
    const std::string log = capture.take();
    EXPECT_NE(std::string::npos, log.find("[ERROR][DBSystemWorker] Connect to db[127.0.0.1:dbsystem_test] failed.\n"))
        << log;
    // After a failed startup, both registration and queueing are refused.
    EXPECT_FALSE(mService.registerStatement(1, true, kSelectConnectionID));
    EXPECT_FALSE(queue(mService, 1, 1, -1, {}));
}

TEST_F(DBSystemTest, ManyThreadsQueueWhileOnePolls)
{
    ASSERT_TRUE(start(3));
    ASSERT_TRUE(mService.registerStatement(1, true, "SELECT CAST(? AS SIGNED)"));
    const int kThreads = 8;
    const int kPerThread = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Values 1 to 1200, each one unique, so every tag gets its own reply.
                const Int32 value = t * kPerThread + i + 1;
                EXPECT_TRUE(queue(mService, 1, static_cast<UInt64>(value), -1, {integer(value)}, &collectAndFollowUp));
            }
        });
    }
    // 1200 requests, 120 of them multiples of 10, so 1320 replies are expected in all.
    const size_t total = kThreads * kPerThread;
    // Every tenth answer queues one more from inside its callback.
    const size_t expected = total + total / 10;
    // The test thread polls while the writers queue, because callbacks run only inside update().
    const bool all = waitForReplies(expected);
    for (std::thread& writer : writers) {
        writer.join();
    }
    ASSERT_TRUE(all) << gReplyCount << " of " << expected;
    ASSERT_TRUE(waitForReplies(expected));
    for (const auto& entry : mReplies) {
        SCOPED_TRACE(entry.first);
        ASSERT_EQ(1u, entry.second.size());
        const Reply& reply = entry.second.front();
        EXPECT_TRUE(reply.isOk);
        // A plain SELECT has no status set: row count 1, the value as 64 bits, then the end mark.
        EXPECT_EQ(Record().i32(1).i64(static_cast<Int64>(entry.first)).i32(-1).bytes(), reply.rest);
    }
    EXPECT_EQ(expected, mReplies.size());
    // The total includes the follow-ups queued from callbacks.
    EXPECT_EQ(static_cast<Int64>(expected), mService.getTotalQueryNum());
    EXPECT_EQ(0, mService.getTotalFailedQueryNum());
}

// ---- The typed values of the database ring, without a database.

std::string frameBytes(DBPacket& ring)
{
    // A 4096-byte buffer handed to havePacket; a return of 0 means no frame is ready.
    std::vector<char> wrap(4096);
    if (ring.havePacket(wrap.data(), static_cast<Int32>(wrap.size())) == 0) {
        return "<none>";
    }
    Int32 n = 0;
    const char* bytes = ring.readData(n);
    std::string out = bytes != nullptr ? std::string(bytes, static_cast<size_t>(n)) : "<unread>";
    // Ends the read of this frame.
    ring.stopRead();
    return out;
}

void noCallback(bool, UInt64, Int32, DBPacket&) {}

TEST(DBPacketTypedValues, WritesNumbersStringsBlobsAndFunctionAddressesInTheRecordLayout)
{
    DBPacket ring(64, true, true);
    Engine::DB::DBSystemCallback callback = &noCallback;
    ASSERT_TRUE(ring.startPack(0));
    // The callback is written as an 8-byte address, and the UInt64 as 8 bytes like the Int64.
    ring << static_cast<Int32>(-2) << static_cast<Int64>(1LL << 40) << static_cast<UInt64>(7) << 0.5f << callback
         << "hi";
    // A null string is written as the empty string: length 1, then a NUL.
    ring.packString(nullptr);
    ring.packBlob("\0z", 2);
    ASSERT_NE(0u, ring.stopPack());

    UInt64 address = 0;
    std::memcpy(&address, &callback, sizeof(address));
    EXPECT_EQ(Record()
                  .i32(-2)
                  .i64(1LL << 40)
                  .i64(7)
                  .f32(0.5f)
                  .i64(static_cast<Int64>(address))
                  .str("hi")
                  .str("")
                  .blob(std::string("\0z", 2))
                  .bytes(),
              frameBytes(ring));
}

TEST(DBPacketTypedValues, ReadsGiveEmptyNullOrErrorAsTheLengthSays)
{
    DBPacket ring(64, true, true);
    ASSERT_TRUE(ring.startPack(0));
    // A frame of three counts: 0 read as a string length, 0 read as a blob length, and 50 read as
    // a string length with nothing after it.
    ring << static_cast<UInt32>(0) << static_cast<UInt32>(0) << static_cast<UInt32>(50);
    ASSERT_NE(0u, ring.stopPack());
    ASSERT_TRUE(ring.startPack(0));
    ring << static_cast<Int32>(11);
    ASSERT_NE(0u, ring.stopPack());

    std::vector<char> wrap(64);
    ASSERT_NE(0u, ring.havePacket(wrap.data(), 64));
    Int32 length = -1;
    const char* text = ring.readString(&length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, length);
    length = -1;
    // Length 0 reads as an empty string but as a null blob.
    EXPECT_EQ(nullptr, ring.readBlob(&length)) << "an empty blob is null";
    EXPECT_EQ(0, length);
    EXPECT_EQ(nullptr, ring.readString(&length)) << "50 bytes announced, none left";
    EXPECT_TRUE(ring.isError());
    Int32 untouched = 77;
    // Once the ring is in error, reads leave their target unchanged.
    ring >> untouched;
    EXPECT_EQ(77, untouched) << "nothing read in the error state";
    // The failed read concerned that frame only.
    ring.discardRead();
    // Dropping the failed frame clears the error and leaves the second frame to read.
    EXPECT_FALSE(ring.isError());

    ASSERT_NE(0u, ring.havePacket(wrap.data(), 64));
    Int32 value = 0;
    Int32 past = 5;
    // That frame held only 11, so the second read finds no bytes, changes nothing and sets no
    // error.
    ring >> value >> past;
    EXPECT_EQ(11, value);
    EXPECT_EQ(5, past) << "no bytes left: the variable stays";
    EXPECT_FALSE(ring.isError());
    EXPECT_TRUE(ring.stopRead());
}

TEST(DBPacketTypedValues, ACancelledFrameIsNeverPublishedAndItsOverflowIsForgotten)
{
    DBPacket ring(32, false, true);
    ASSERT_TRUE(ring.startPack(0));
    // 40 bytes cannot fit the 32-byte ring set up here.
    ring.packBlob(std::string(40, 'x').data(), 40);
    EXPECT_TRUE(ring.isError()) << "does not fit a ring that cannot grow";
    ring.cancelPack();
    EXPECT_FALSE(ring.isError());
    // Cancelling clears the error and releases the space the frame had taken.
    EXPECT_EQ(0, ring.usedSize());

    ASSERT_TRUE(ring.startPack(0));
    ring << static_cast<Int32>(3);
    ASSERT_NE(0u, ring.stopPack());
    // The next frame is written and read normally.
    EXPECT_EQ(Record().i32(3).bytes(), frameBytes(ring));
}

}  // namespace
