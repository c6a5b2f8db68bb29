// Prepared statements, procedure calls with several results, parameters and
// the typed getters, against the private test server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Database.h"
#include "TestDatabase.h"

using Engine::Int32;
using Engine::Int64;
using Engine::DB::ResultType;
using TestDatabase::DatabasePtr;
using TestDatabase::ResultSetPtr;
using TestDatabase::StatementPtr;

namespace {

// Schema opened both by each test's connection and by the raw session that checks inserts; the
// tables and procedures named in the queries below are read from it.
const char* const kDatabase = "engine_test";

// Fixture that gives each test its own connection. Its helpers prepare a statement, read every
// result of one execution, and fetch one row of typed_values.
class StatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDb = TestDatabase::connect(kDatabase);
        // A fatal failure here keeps the test body from running, so the bodies use mDb without
        // checking it.
        ASSERT_TRUE(mDb);
    }

    StatementPtr prepare(const char* sql)
    {
        // EXPECT rather than ASSERT lets this return a value. On failure it hands back an empty
        // pointer, which callers stop on with ASSERT_TRUE, and the message names the SQL that did
        // not prepare.
        StatementPtr statement(mDb->prepareStatement(sql));
        EXPECT_TRUE(statement) << sql;
        return statement;
    }

    // The shape of every result of one execution, read the way callers
    // read them: column count and the first column of each row.
    struct Shape {
        // Column count of the result, which is 0 for the status result a procedure call ends with.
        Int32 fields;
        // One entry per row, in the order the rows came.
        std::vector<Int64> firstColumn;
        bool operator==(const Shape& o) const { return fields == o.fields && firstColumn == o.firstColumn; }
    };

    // Executes once and walks every result the server sends. executeQuery gives the first; each is
    // bound and its rows read with a do/while, since a true hasResult means the first row can
    // already be read. hasMoreResultSet then gives the next result or null. The guard stops after
    // ten results, so a statement that never runs out cannot hang the test.
    std::vector<Shape> readAll(Engine::DB::Statement& statement)
    {
        std::vector<Shape> shapes;
        ResultSetPtr result(statement.executeQuery());
        EXPECT_TRUE(result) << statement.getError();
        for (int guard = 0; result && guard < 10; ++guard) {
            EXPECT_TRUE(result->bindResult());
            Shape shape{result->getFieldNum(), {}};
            if (result->hasResult()) {
                do {
                    // -999 marks a first column the integer getter cannot read, as in the second
                    // result of selectsTwice.
                    shape.firstColumn.push_back(result->getBigInteger(0, -999));
                } while (result->hasMoreRow());
            }
            // getRowNum must agree with the rows walked, and is 0 for a result with no rows.
            EXPECT_EQ(static_cast<Int32>(shape.firstColumn.size()), result->getRowNum());
            shapes.push_back(shape);
            // The current result is released before the next is asked for, so this loop never
            // holds two results of the statement at once.
            result.reset();
            result.reset(statement.hasMoreResultSet());
        }
        return shapes;
    }

    // Binds the one row of typed_values with this id.
    ResultSetPtr typedRow(StatementPtr& statement, int id)
    {
        // The tests index columns in this order: 0 int, 1 uint, 2 big, 3 ubig, 4 float, 5 varchar,
        // 6 char, 7 blob, so 8 is one past the end. The statement goes back through the reference,
        // letting the caller keep it for as long as it reads the result.
        statement = prepare("SELECT int_col, uint_col, big_col, ubig_col, float_col, varchar_col, char_col, blob_col "
                            "FROM typed_values WHERE id = ?");
        // An empty result tells the caller to stop; prepare has already reported why.
        if (!statement) {
            return ResultSetPtr();
        }
        EXPECT_TRUE(statement->addParamInteger(id));
        ResultSetPtr result(statement->executeQuery());
        EXPECT_TRUE(result) << statement->getError();
        if (result) {
            EXPECT_TRUE(result->bindResult());
            // A true hasResult is what lets the getters in the tests read this row.
            EXPECT_TRUE(result->hasResult());
        }
        return result;
    }

    // Connection made anew in SetUp for each test; every statement the fixture prepares is
    // prepared on it.
    DatabasePtr mDb;
};

}  // namespace

TEST_F(StatementTest, ProcedureCallsYieldEachSelectThenAStatusResult)
{
    struct Case {
        const char* sql;
        std::vector<Int32> params;
        // One Shape per result, in order. For a call, the last Shape is the 0-column status result
        // that follows the selects.
        std::vector<Shape> expected;
    };
    // varchar_col of row 2 is 'short': not a number, so the getter's default.
    const Case cases[] = {
        {"call selectsNothing(?);", {1}, {{0, {}}}},
        {"call selectsOnce(?);", {2}, {{2, {2}}, {0, {}}}},
        {"call selectsOnce(?);", {99}, {{2, {}}, {0, {}}}},
        {"call selectsTwice(?, ?);", {2, 2}, {{1, {2, 3}}, {1, {-999}}, {0, {}}}},
        {"SELECT id FROM typed_values WHERE id <= ? ORDER BY id", {2}, {{1, {1, 2}}}},
    };
    // selectsOnce(99) matches no row, yet still sends its 2-column result, empty. The plain SELECT
    // gets no trailing status result, so its list has one Shape only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        StatementPtr statement = prepare(c.sql);
        ASSERT_TRUE(statement);
        // Counts the placeholders in the SQL: 1 for each call except selectsTwice, which has 2,
        // and 1 for the SELECT.
        ASSERT_EQ(static_cast<Int32>(c.params.size()), statement->getParamNum());
        // Twice: a statement is reused after clearParams.
        for (int round = 0; round < 2; ++round) {
            // Runs in round 0 too, on a statement with no parameters added yet.
            statement->clearParams();
            for (Int32 p : c.params) {
                ASSERT_TRUE(statement->addParamInteger(p));
            }
            std::vector<Shape> shapes = readAll(*statement);
            // Stops the case when the count differs, so the loop below never indexes past
            // c.expected.
            ASSERT_EQ(c.expected.size(), shapes.size()) << "round " << round;
            for (size_t i = 0; i < shapes.size(); ++i) {
                EXPECT_EQ(c.expected[i].fields, shapes[i].fields) << "result " << i;
                EXPECT_EQ(c.expected[i].firstColumn, shapes[i].firstColumn) << "result " << i;
            }
        }
    }
}

// Signed and unsigned columns share a type: INT and INT UNSIGNED give RT_Integer, both BIGINTs
// give RT_BigInteger, and VARCHAR and CHAR give RT_String. An index outside 0..7 gives RT_Unknown.
TEST_F(StatementTest, ColumnTypesAreReported)
{
    StatementPtr statement;
    ResultSetPtr result = typedRow(statement, 1);
    ASSERT_TRUE(result);
    ASSERT_EQ(8, result->getFieldNum());
    const ResultType expected[] = {
        Engine::DB::RT_Integer, Engine::DB::RT_Integer, Engine::DB::RT_BigInteger, Engine::DB::RT_BigInteger,
        Engine::DB::RT_Float,   Engine::DB::RT_String,  Engine::DB::RT_String,     Engine::DB::RT_Blob,
    };
    for (Int32 col = 0; col < 8; ++col) {
        EXPECT_EQ(expected[col], result->getFieldType(col)) << "column " << col;
    }
    EXPECT_EQ(Engine::DB::RT_Unknown, result->getFieldType(-1));
    EXPECT_EQ(Engine::DB::RT_Unknown, result->getFieldType(8));
}

// getInteger keeps the low 32 bits of the stored value and getBigInteger keeps all 64. Every case
// passes 77 as the default, so the cases that expect 77 are the ones both getters refuse: NULL,
// FLOAT, text and indexes outside 0..7.
TEST_F(StatementTest, IntegerGettersHandleSignWidthAndUnsignedColumns)
{
    struct Case {
        int row;
        Int32 col;
        Int32 asInteger;
        Int64 asBigInteger;
    };
    const Case cases[] = {
        {1, 0, INT32_MIN, INT32_MIN},  // INT minimum, sign-extended
        {2, 0, INT32_MAX, INT32_MAX},  // INT maximum
        {1, 1, -1, 4294967295LL},      // INT UNSIGNED maximum: zero-extended
        {2, 1, 0, 0},                  // INT UNSIGNED zero
        {1, 2, 0, INT64_MIN},          // BIGINT minimum: low 32 bits are 0
        {2, 2, 5, 4294967301LL},       // 2^32 + 5 cut to 5
        {1, 3, -1, -1},                // BIGINT UNSIGNED maximum: all bits set
        {2, 3, -1, INT64_MAX},         // low 32 bits of 2^63 - 1
        {3, 0, 77, 77},                // NULL gives the default
        {3, 2, 77, 77},
        {1, 4, 77, 77},  // FLOAT is not an integer
        {1, 5, 77, 77},  // nor is text
        {1, 8, 77, 77},  // index out of range
        {1, -1, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.col));
        StatementPtr statement;
        // Each case prepares and binds its own statement, so no case reads a row left open by the
        // one before.
        ResultSetPtr result = typedRow(statement, c.row);
        ASSERT_TRUE(result);
        EXPECT_EQ(c.asInteger, result->getInteger(c.col, 77));
        EXPECT_EQ(c.asBigInteger, result->getBigInteger(c.col, 77));
    }
}

// Only column 4, a FLOAT, is read, and -1.5 is exact in binary. An INT column, index 9 and the
// NULL float of row 3 all give the default 9.0.
TEST_F(StatementTest, FloatGetterReadsFloatColumnsOnly)
{
    StatementPtr statement;
    ResultSetPtr result = typedRow(statement, 1);
    ASSERT_TRUE(result);
    EXPECT_FLOAT_EQ(-1.5f, result->getFloat(4, 9.0f));
    EXPECT_FLOAT_EQ(9.0f, result->getFloat(0, 9.0f));
    EXPECT_FLOAT_EQ(9.0f, result->getFloat(9, 9.0f));
    result = typedRow(statement, 3);
    ASSERT_TRUE(result);
    EXPECT_FLOAT_EQ(9.0f, result->getFloat(4, 9.0f));
}

// The return value is the smaller of the value's length and length. The bytes written are the
// smaller of the value's length and length - 1, then a NUL. For '0123456789' with length 4, the
// call returns 4 and writes '012' and a NUL. A refused read writes nothing and returns 0.
TEST_F(StatementTest, StringGetterCutsToTheCallersBufferAndSkipsNull)
{
    // Row 1 holds '0123456789' in VARBINARY(10): exactly as long as its
    // bound buffer.
    struct Case {
        int row;
        Int32 col;
        Int32 length;
        Int32 expectedReturn;
        std::string written;  // every byte written, NUL included; empty: buffer untouched
    };
    const Case cases[] = {
        {1, 5, 64, 10, std::string("0123456789\0", 11)},
        {1, 5, 11, 10, std::string("0123456789\0", 11)},
        {1, 5, 10, 10, std::string("012345678\0", 10)},  // 10 bytes into 10: 9 and a NUL
        {1, 5, 4, 4, std::string("012\0", 4)},
        {1, 5, 1, 1, std::string("\0", 1)},
        {2, 5, 64, 5, std::string("short\0", 6)},
        {1, 6, 64, 4, std::string("abcd\0", 5)},       // CHAR
        {1, 7, 64, 4, std::string("\0\xff\0a\0", 5)},  // BLOB with zero bytes
        {3, 5, 64, 0, ""},                             // NULL
        {1, 0, 64, 0, ""},                             // INT column
        {1, 8, 64, 0, ""},                             // index out of range
        {1, 5, 0, 0, ""},                              // no room at all
        {1, 5, -3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.col) + " length " +
                     std::to_string(c.length));
        StatementPtr statement;
        ResultSetPtr result = typedRow(statement, c.row);
        ASSERT_TRUE(result);
        char buffer[80];
        // Every byte starts as '#', so any byte written past the expected prefix shows up in the
        // comparison.
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(c.expectedReturn, result->getString(c.col, buffer, c.length));
        // The expected bytes, padded with '#' out to all 80.
        std::string expected = c.written + std::string(sizeof(buffer) - c.written.size(), '#');
        EXPECT_EQ(expected, std::string(buffer, sizeof(buffer)));
    }
}

// getLength gives the whole stored length, whatever buffer a caller has. Row 2's blob is empty and
// gives 0, the same as NULL, an INT column or an index past the end, so 0 alone cannot tell these
// apart.
TEST_F(StatementTest, LengthGetterTellsTheWholeValue)
{
    struct Case {
        int row;
        Int32 col;
        Int32 expected;
    };
    const Case cases[] = {
        {1, 5, 10}, {2, 5, 5}, {1, 7, 4}, {2, 7, 0}, {3, 5, 0} /* NULL */, {1, 0, 0} /* INT */, {1, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.col));
        StatementPtr statement;
        ResultSetPtr result = typedRow(statement, c.row);
        ASSERT_TRUE(result);
        EXPECT_EQ(c.expected, result->getLength(c.col));
    }
}

// A sum over integer columns comes back as a DECIMAL, which a caller that
// asks for it reads as its text and converts, rather than losing the row;
// plain binding still refuses it.
TEST_F(StatementTest, DecimalColumnsAreReadAsTextWhenAskedFor)
{
    {
        StatementPtr statement = prepare("SELECT SUM(int_col) FROM typed_values");
        ASSERT_TRUE(statement);
        ResultSetPtr result(statement->executeQuery());
        ASSERT_TRUE(result) << statement->getError();
        EXPECT_FALSE(result->bindResult());
    }
    struct Case {
        const char* sql;
        std::string text;  // empty: NULL
    };
    // The big_col sum is INT64_MIN + 4294967301 = -9223372032559808507 and comes back exactly as
    // text. Row 3's int_col is NULL, so its SUM is NULL.
    const Case cases[] = {
        {"SELECT SUM(big_col) FROM typed_values WHERE id IN (1, 2)", "-9223372032559808507"},
        {"SELECT SUM(int_col) FROM typed_values WHERE id = 2", "2147483647"},
        {"SELECT SUM(int_col) FROM typed_values WHERE id = 3", ""},
        {"SELECT CAST(-12.50 AS DECIMAL(6,2))", "-12.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        StatementPtr statement = prepare(c.sql);
        ASSERT_TRUE(statement);
        ResultSetPtr result(statement->executeQuery());
        ASSERT_TRUE(result) << statement->getError();
        ASSERT_TRUE(result->bindResultDecimalsAsText());
        ASSERT_TRUE(result->hasResult());
        EXPECT_EQ(Engine::DB::RT_Decimal, result->getFieldType(0));
        // getLength and getString both give the text length, which is 0 for NULL.
        EXPECT_EQ(static_cast<Int32>(c.text.size()), result->getLength(0));
        // Starts as 'untouched', so a NULL read that writes nothing leaves it as it was.
        char buffer[80] = "untouched";
        EXPECT_EQ(static_cast<Int32>(c.text.size()), result->getString(0, buffer, sizeof(buffer)));
        EXPECT_EQ(c.text.empty() ? std::string("untouched") : c.text, buffer);
        // Integer getters do not guess at a decimal.
        EXPECT_EQ(-7, result->getInteger(0, -7));
    }
}

// getBlob copies up to length bytes with no NUL and returns how many it copied. It reads VARCHAR
// and BINARY columns too, so column 5 with length 2 gives '01'. An INT column gives 0.
TEST_F(StatementTest, BlobGetterCopiesBytesWithoutTerminator)
{
    StatementPtr statement;
    ResultSetPtr result = typedRow(statement, 1);
    ASSERT_TRUE(result);
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(4, result->getBlob(7, buffer, sizeof(buffer)));
    EXPECT_EQ(std::string("\0\xff\0a####", 8), std::string(buffer, 8));
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(2, result->getBlob(5, buffer, 2));
    EXPECT_EQ(std::string("01######"), std::string(buffer, 8));
    EXPECT_EQ(0, result->getBlob(0, buffer, sizeof(buffer)));

    result = typedRow(statement, 2);
    ASSERT_TRUE(result);
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(0, result->getBlob(7, buffer, sizeof(buffer)));  // empty, not NULL
    EXPECT_EQ(4, result->getBlob(6, buffer, sizeof(buffer)));  // BINARY(4) pads with zeros
    EXPECT_EQ(std::string("ab\0\0####", 8), std::string(buffer, 8));
}

// echoParams sends its five parameters back as one row. The text holds a quote, a backslash,
// double quotes and multi-byte UTF-8, and the blob holds zero bytes, so any change in escaping or
// any length cut at a NUL would show.
TEST_F(StatementTest, ParametersOfEveryTypeRoundTrip)
{
    StatementPtr statement = prepare("call echoParams(?, ?, ?, ?, ?);");
    ASSERT_TRUE(statement);
    ASSERT_EQ(5, statement->getParamNum());
    const std::string text = "it's \\ \"text\" \xe4\xbd\xa0";
    const std::string blob("\0\x01\xff\0z", 5);
    ASSERT_TRUE(statement->addParamInteger(-123456789));
    ASSERT_TRUE(statement->addParamBigInteger(-(1LL << 40) - 7));
    ASSERT_TRUE(statement->addParamFloat(0.25f));
    ASSERT_TRUE(statement->addParamString(text.c_str()));
    ASSERT_TRUE(statement->addParamBlob(blob.data(), static_cast<Int32>(blob.size())));
    EXPECT_FALSE(statement->addParamInteger(1)) << "every placeholder is filled";

    ResultSetPtr result(statement->executeQuery());
    ASSERT_TRUE(result) << statement->getError();
    ASSERT_TRUE(result->bindResult());
    ASSERT_TRUE(result->hasResult());
    EXPECT_EQ(-123456789, result->getInteger(0, 0));
    EXPECT_EQ(-(1LL << 40) - 7, result->getBigInteger(1, 0));
    EXPECT_FLOAT_EQ(0.25f, result->getFloat(2, 0));
    char buffer[1024];
    // Read through getBlob, so the exact length comes back with no terminator to rely on.
    Int32 length = result->getBlob(3, buffer, sizeof(buffer));
    EXPECT_EQ(text, std::string(buffer, static_cast<size_t>(length)));
    length = result->getBlob(4, buffer, sizeof(buffer));
    EXPECT_EQ(blob, std::string(buffer, static_cast<size_t>(length)));
    // The echo is one row only.
    EXPECT_FALSE(result->hasMoreRow());
}

TEST_F(StatementTest, ParameterBufferAndPlaceholderLimits)
{
    StatementPtr two = prepare("SELECT ? + ?");
    ASSERT_TRUE(two);
    EXPECT_EQ(2, two->getParamNum());
    EXPECT_TRUE(two->addParamInteger(1));
    EXPECT_TRUE(two->addParamInteger(2));
    // A third value for two placeholders is refused.
    EXPECT_FALSE(two->addParamInteger(3));
    ResultSetPtr result(two->executeQuery());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->bindResult());
    EXPECT_EQ(3, result->getBigInteger(0, -1));
    result.reset();

    // Only one placeholder filled: refused before anything is sent.
    two->clearParams();
    EXPECT_TRUE(two->addParamInteger(1));
    EXPECT_FALSE(two->execute());
    EXPECT_EQ(nullptr, two->executeQuery());
    // The refusal leaves a message in getError.
    EXPECT_NE(std::string(""), two->getError());

    // The connection's buffer holds 1 MiB: length words and values.
    StatementPtr blobs = prepare("SELECT LENGTH(?), LENGTH(?)");
    ASSERT_TRUE(blobs);
    const Int32 mib = 1024 * 1024;
    std::vector<char> big(static_cast<size_t>(mib), 'x');
    // These expectations fit an 8-byte length word before each value in the 1 MiB buffer. The
    // first accepted blob takes 8 + (mib - 24) = mib - 16, leaving 16. A second blob of 9 would
    // need 17 and is refused; one of 8 needs 16 and fits exactly. A blob of mib - 7 would need mib
    // + 1.
    EXPECT_FALSE(blobs->addParamBlob(big.data(), mib)) << "no room for the length word";
    EXPECT_FALSE(blobs->addParamBlob(big.data(), mib - 7));
    EXPECT_TRUE(blobs->addParamBlob(big.data(), mib - 8 - 16));
    EXPECT_FALSE(blobs->addParamBlob(big.data(), 9)) << "would pass the end";
    EXPECT_TRUE(blobs->addParamBlob(big.data(), 8));
    // A negative length is refused.
    EXPECT_FALSE(blobs->addParamBlob(big.data(), -1));
    result.reset(blobs->executeQuery());
    ASSERT_TRUE(result) << blobs->getError();
    ASSERT_TRUE(result->bindResult());
    ASSERT_TRUE(result->hasResult());
    // Both values that were accepted reach the server whole.
    EXPECT_EQ(mib - 24, result->getBigInteger(0, -1));
    EXPECT_EQ(8, result->getBigInteger(1, -1));
}

// A two-row insert: getAffectedRow counts both rows, and getLastInsertID gives the first row's id,
// so the second row is checked at firstId + 1.
TEST_F(StatementTest, ExecuteRecordsInsertIdAndAffectedRows)
{
    StatementPtr insert = prepare("INSERT INTO names (name) VALUES (?), (?)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->addParamString("first"));
    ASSERT_TRUE(insert->addParamString("second"));
    ASSERT_TRUE(insert->execute()) << insert->getError();
    EXPECT_EQ(2u, insert->getAffectedRow());
    Engine::UInt64 firstId = insert->getLastInsertID();
    EXPECT_GT(firstId, 0u);

    // A separate session reads the rows back, so the check does not go through the statement code.
    TestDatabase::RawSession check(kDatabase);
    auto rows = check.query("SELECT name FROM names WHERE id >= " + std::to_string(firstId) +
                            " AND id <= " + std::to_string(firstId + 1) + " ORDER BY id");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("first", rows[0][0]);
    EXPECT_EQ("second", rows[1][0]);
}

// Results a caller did not read must not block the next command.
TEST_F(StatementTest, UnreadResultsAreDrainedBeforeTheNextCommand)
{
    StatementPtr twice = prepare("call selectsTwice(?, ?);");
    StatementPtr once = prepare("call selectsOnce(?);");
    ASSERT_TRUE(twice && once);

    ASSERT_TRUE(twice->addParamInteger(1));
    ASSERT_TRUE(twice->addParamInteger(1));
    // stale stands on the first of selectsTwice's results, with the rest still unread on the
    // connection.
    ResultSetPtr stale(twice->executeQuery());
    ASSERT_TRUE(stale);
    ASSERT_TRUE(stale->bindResult());
    ASSERT_TRUE(stale->hasResult());

    // Another statement of the same connection runs while results wait.
    ASSERT_TRUE(once->addParamInteger(2));
    // readAll must still find both of once's results, its select and the status result.
    std::vector<Shape> shapes = readAll(*once);
    ASSERT_EQ(2u, shapes.size());
    EXPECT_EQ(std::vector<Int64>{2}, shapes[0].firstColumn);
    // The handle of the drained result now reads nothing.
    EXPECT_EQ(-5, stale->getInteger(0, -5));
    EXPECT_FALSE(stale->hasMoreRow());
    stale.reset();
    // Draining took the remaining results, so there is none left to ask for.
    EXPECT_EQ(nullptr, twice->hasMoreResultSet());

    // execute() reads every result itself; a result that was never bound is
    // drained too.
    twice->clearParams();
    ASSERT_TRUE(twice->addParamInteger(1));
    ASSERT_TRUE(twice->addParamInteger(1));
    ASSERT_TRUE(twice->execute()) << twice->getError();
    // Succeeds only when execute has left the connection free for the next command.
    ASSERT_TRUE(mDb->execute("DO 1")) << mDb->getError();
    // A result taken and released without bindResult; DO 2 then shows it was drained.
    stale.reset(twice->executeQuery());
    ASSERT_TRUE(stale);
    stale.reset();
    ASSERT_TRUE(mDb->execute("DO 2")) << mDb->getError();

    // A statement released with its results unread leaves the session usable.
    stale.reset(twice->executeQuery());
    ASSERT_TRUE(stale);
    stale.reset();
    twice.reset();
    ASSERT_TRUE(mDb->execute("DO 3")) << mDb->getError();
}

TEST_F(StatementTest, AnErrorAfterTheFirstResultFailsTheCall)
{
    StatementPtr statement = prepare("call selectsThenFails();");
    ASSERT_TRUE(statement);
    EXPECT_FALSE(statement->execute()) << "execute reads every result, the error included";
    EXPECT_NE(std::string::npos, std::string(statement->getError()).find("failed after a select"))
        << statement->getError();
    // The failed call leaves the connection usable.
    ASSERT_TRUE(mDb->execute("DO 0")) << mDb->getError();

    // executeQuery gives the first result, the select's 1. The error comes only when the next
    // result is asked for, as a null from hasMoreResultSet carrying the same message.
    ResultSetPtr result(statement->executeQuery());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->bindResult());
    ASSERT_TRUE(result->hasResult());
    EXPECT_EQ(1, result->getInteger(0, 0));
    result.reset();
    EXPECT_EQ(nullptr, statement->hasMoreResultSet());
    EXPECT_NE(std::string::npos, std::string(statement->getError()).find("failed after a select"));
    ASSERT_TRUE(mDb->execute("DO 0")) << mDb->getError();
}

// A column the binder does not read makes bindResult fail for the whole row, even beside a
// readable id. After that, hasResult is false, the getters give their default and no further
// result comes.
TEST_F(StatementTest, UnreadColumnTypesCannotBeBound)
{
    const char* queries[] = {
        "SELECT when_col FROM unread_types",
        "SELECT long_col FROM unread_types",  // declared far larger than the result buffer
        "SELECT id, when_col FROM unread_types",
    };
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        StatementPtr statement = prepare(sql);
        ASSERT_TRUE(statement);
        ResultSetPtr result(statement->executeQuery());
        ASSERT_TRUE(result) << statement->getError();
        EXPECT_FALSE(result->bindResult());
        EXPECT_FALSE(result->hasResult());
        EXPECT_EQ(-5, result->getInteger(0, -5));
        result.reset();
        EXPECT_EQ(nullptr, statement->hasMoreResultSet());
        // The connection goes on.
        ASSERT_TRUE(mDb->execute("DO 0")) << mDb->getError();
    }
}
