// Connections against the private test server: connecting, failing to
// connect, the liveness check, re-opening a lost session, statement text and
// escaping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "CaptureStdout.h"
#include "Database.h"
#include "TestDatabase.h"

using Engine::DB::Database;
using Engine::DB::ResultSet;
using Engine::DB::Statement;
using TestDatabase::DatabasePtr;
using TestDatabase::ResultSetPtr;
using TestDatabase::StatementPtr;

namespace {

const char* const kDatabase = "engine_test";

// Runs a one-column, one-row query through a prepared statement and returns
// the value as a 64-bit integer, or `fallback` when anything fails.
Engine::Int64 selectNumber(Database& db, const char* sql, Engine::Int64 fallback = -1)
{
    // Prepare, execute and fetching the first row can each fail, and every failure yields
    // `fallback` instead of failing the test, so each caller decides what counts as an error, for
    // example with ASSERT_GT(session, 0).
    StatementPtr statement(db.prepareStatement(sql));
    if (!statement) {
        return fallback;
    }
    ResultSetPtr result(statement->executeQuery());
    if (!result || !result->bindResult() || !result->hasResult()) {
        return fallback;
    }
    return result->getBigInteger(0, fallback);
}

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
int closedPort()
{
    // Binding to port 0 lets the kernel pick a free port, and getsockname then reads back which
    // number it chose.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        return -1;
    }
    // The socket is closed without ever listening, so a connect to that port is refused; -1 means
    // bind or getsockname failed, and the caller rejects that with ASSERT_GT(refused, 0).
    close(fd);
    return ntohs(address.sin_port);
}

// The output with the leading "[YYYY-MM-DD hh:mm:ss]" of one log line
// removed, or a marker when it does not start with a time stamp.
std::string withoutStamp(const std::string& output)
{
    // Each 'd' matches any decimal digit and every other character must match exactly; the pattern
    // is 21 characters, so shorter output cannot hold a stamp.
    const std::string shape = "[dddd-dd-dd dd:dd:dd]";
    if (output.size() < shape.size()) {
        return "<no time stamp> " + output;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast to unsigned char is needed because passing a negative char to isdigit is
        // undefined behaviour.
        bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(output[i])) != 0 : output[i] == shape[i];
        if (!ok) {
            return "<no time stamp> " + output;
        }
    }
    // Output without a stamp keeps the marker prefix, so a comparison against the expected text
    // fails visibly instead of passing by accident.
    return output.substr(shape.size());
}

}  // namespace

TEST(DatabaseConnect, ConnectsAndRefusesASecondConnectKeepingTheFirst)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    // The server session id is read before and after the second connect; the same id shows the
    // first session was not replaced.
    Engine::Int64 session = selectNumber(*db, "SELECT CONNECTION_ID()");
    ASSERT_GT(session, 0);

    EXPECT_FALSE(db->connect());
    EXPECT_EQ(session, selectNumber(*db, "SELECT CONNECTION_ID()"));
    EXPECT_STREQ(kDatabase, db->getDatabase());
    EXPECT_STREQ(TestDatabase::settings().host.c_str(), db->getHostname());
}

TEST(DatabaseConnect, SessionUsesUtf8AndBackslashEscapes)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    StatementPtr statement(db->prepareStatement("SELECT @@SESSION.character_set_client, @@SESSION.sql_mode"));
    ASSERT_TRUE(statement);
    ResultSetPtr result(statement->executeQuery());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->bindResult());
    ASSERT_TRUE(result->hasResult());
    char charset[64] = {0};
    char mode[1024] = {0};
    result->getString(0, charset, sizeof(charset));
    result->getString(1, mode, sizeof(mode));
    // Either charset name is accepted, since servers may report the same character set under
    // either spelling.
    EXPECT_TRUE(std::string(charset) == "utf8" || std::string(charset) == "utf8mb3") << charset;
    // Both modes change how quotes and backslashes are read, and the escaping tests below depend
    // on neither being active.
    EXPECT_EQ(std::string::npos, std::string(mode).find("NO_BACKSLASH_ESCAPES")) << mode;
    EXPECT_EQ(std::string::npos, std::string(mode).find("ANSI_QUOTES")) << mode;
}

TEST(DatabaseConnect, FailuresLogOnlyAnUnresolvableName)
{
    TestDatabase::Settings s = TestDatabase::settings();
    int refused = closedPort();
    ASSERT_GT(refused, 0);
    struct Case {
        const char* what;
        std::string host;
        int port;
        std::string password;
        std::string expectedLog;  // the output after its time stamp; empty: nothing
    };
    // An empty expectedLog means connect must print nothing at all; only the unresolvable host is
    // expected to log a line.
    const Case cases[] = {
        {"refused port", "127.0.0.1", refused, s.password, ""},
        {"wrong password", s.host, s.port, s.password + "-wrong", ""},
        {"name that does not resolve", "no-such-host.invalid", s.port, s.password,
         "[ERROR][Database] Cannot resolve the domain name.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Database is built directly rather than through TestDatabase::connect, so host, port
        // and password can differ per case while user and schema stay the same.
        DatabasePtr db(new Database(c.host.c_str(), s.user.c_str(), c.password.c_str(), kDatabase, c.port));
        std::string output;
        bool connected = true;
        {
            // The capture lives in its own block, so only the output of connect() is collected.
            CaptureStdout capture;
            connected = db->connect();
            output = capture.take();
        }
        EXPECT_FALSE(connected);
        if (c.expectedLog.empty()) {
            EXPECT_EQ("", output);
        } else {
            EXPECT_EQ(c.expectedLog, withoutStamp(output));
        }
        std::string escaped;
        // For every kind of failed connect, escapeString also fails.
        EXPECT_FALSE(db->escapeString("x", 1, escaped));
    }
}

TEST(DatabaseConnect, IsConnectedNoticesAKilledSessionOnEveryThousandthCall)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    Engine::Int64 session = selectNumber(*db, "SELECT CONNECTION_ID()");
    ASSERT_GT(session, 0);
    // This statement belongs to the session that is about to be killed, and it is checked again
    // after the reconnect.
    StatementPtr before(db->prepareStatement("SELECT 1"));
    ASSERT_TRUE(before);

    // The kill goes through a separate raw connection, so `db` gets no notice of it.
    TestDatabase::RawSession admin(kDatabase);
    ASSERT_TRUE(admin.run("KILL CONNECTION " + std::to_string(session)));

    // Calls 1 to 999 still return true on a dead session, which shows isConnected only contacts
    // the server on the thousandth call.
    for (int call = 1; call < 1000; ++call) {
        ASSERT_TRUE(db->isConnected()) << "call " << call;
    }
    EXPECT_FALSE(db->isConnected()) << "call 1000 pings";
    // Once the lost session is seen, the result stays false without waiting for another thousand
    // calls.
    EXPECT_FALSE(db->isConnected()) << "the flag stays down";

    // The lost session is opened again; statements of the old one fail
    // cleanly and new ones work.
    ASSERT_TRUE(db->connect()) << db->getError();
    // A new session id, different from the killed one, shows that connect opened a fresh session
    // rather than reusing a flag.
    Engine::Int64 reopened = selectNumber(*db, "SELECT CONNECTION_ID()");
    EXPECT_GT(reopened, 0);
    EXPECT_NE(session, reopened);
    EXPECT_FALSE(before->execute());
    EXPECT_EQ(nullptr, before->executeQuery());
    before.reset();
    // A thousand calls cover a whole cycle, so the call that pings the new session is included and
    // must report true.
    for (int call = 0; call < 1000; ++call) {
        ASSERT_TRUE(db->isConnected()) << "call " << call;
    }
}

TEST(DatabaseStatementText, PrepareFailureIsLoggedWithTheServerText)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    std::string output;
    Statement* statement = nullptr;
    {
        CaptureStdout capture;
        statement = db->prepareStatement("SELEKT nothing");
        output = capture.take();
    }
    EXPECT_EQ(nullptr, statement);
    // The message ends in its own line feed, so the line is followed by an
    // empty one.
    std::string line = withoutStamp(output);
    const std::string head = "[ERROR][Database] Error: ";
    EXPECT_EQ(head, line.substr(0, head.size())) << output;
    EXPECT_NE(std::string::npos, line.find("SELEKT")) << output;
    ASSERT_GE(line.size(), 2u);
    // The output ends in "\n\n", and the first line feed sits at size-2, so the message has no
    // line feed before its end.
    EXPECT_EQ("\n\n", line.substr(line.size() - 2)) << output;
    EXPECT_EQ(line.size() - 2, line.find('\n')) << output;
    // The connection still serves queries after the failed prepare.
    EXPECT_EQ(7, selectNumber(*db, "SELECT 7"));
}

TEST(DatabaseStatementText, ExecuteReadsEveryResultOfSeveralStatements)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    // The CALL yields extra result sets; the selectNumber after it shows that none was left unread
    // to block the next command.
    EXPECT_TRUE(db->execute("SELECT 1; SELECT 2, 3; CALL selectsTwice(1, 2); DO 0"));
    EXPECT_EQ(5, selectNumber(*db, "SELECT 5"));

    // The first statement succeeds and the second fails; execute still reports false and leaves
    // the server's error number and text set.
    EXPECT_FALSE(db->execute("SELECT 1; SELEKT 2"));
    EXPECT_NE(0u, db->getErrNo());
    EXPECT_NE(std::string(""), db->getError());
    EXPECT_EQ(6, selectNumber(*db, "SELECT 6"));
}

TEST(DatabaseStatementText, RefusedPrepareKeepsTheServersReason)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    EXPECT_EQ(nullptr, db->prepareStatement("SELECT * FROM no_such_table_here"));
    EXPECT_EQ(1146u, db->getErrNo());  // ER_NO_SUCH_TABLE
    EXPECT_NE(std::string::npos, std::string(db->getError()).find("no_such_table_here"));
    EXPECT_EQ(nullptr, db->prepareStatement("SELEKT 1"));
    EXPECT_EQ(1064u, db->getErrNo());  // ER_PARSE_ERROR
    // The next command starts clean.
    EXPECT_TRUE(db->execute("DO 0"));
    EXPECT_EQ(0u, db->getErrNo());
}

TEST(DatabaseStatementText, EscapedNamesRoundTripThroughStatementText)
{
    DatabasePtr db = TestDatabase::connect(kDatabase);
    ASSERT_TRUE(db);
    // The names cover single and double quotes, backticks, a backslash before a quote, and a
    // trailing backslash that would swallow the closing quote if left raw; the length 8 keeps the
    // embedded NUL.
    const std::string names[] = {
        "O'Brien",
        "back\\slash",
        "\\'; DROP TABLE names; -- ",
        "dq\"uote and `tick`",
        std::string("nul\0byte", 8),
        "trailing\\",
        "\xe4\xbd\xa0\xe5\xa5\xbd'\\",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string escaped;
        // The size is passed explicitly, so the NUL name is escaped in full rather than cut at its
        // zero byte.
        ASSERT_TRUE(db->escapeString(name.data(), name.size(), escaped));
        std::string sql = "INSERT INTO names (name) VALUES ('" + escaped + "')";
        ASSERT_TRUE(db->execute(sql.c_str())) << db->getError();
        Engine::Int64 id = selectNumber(*db, "SELECT LAST_INSERT_ID()");
        ASSERT_GT(id, 0);

        // Reading back through a bound parameter needs no escaping, so only the insert path is
        // being tested.
        StatementPtr read(db->prepareStatement("SELECT name FROM names WHERE id = ?"));
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->addParamBigInteger(id));
        ResultSetPtr result(read->executeQuery());
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->bindResult());
        ASSERT_TRUE(result->hasResult());
        char value[256];
        // getBlob returns the length, so a value with a NUL compares in full; 256 bytes holds
        // every name here.
        Engine::Int32 length = result->getBlob(0, value, sizeof(value));
        EXPECT_EQ(name, std::string(value, static_cast<size_t>(length)));
    }
}

namespace {

// Splits a comma-separated mode list.
std::set<std::string> modeNames(const std::string& text)
{
    std::set<std::string> names;
    size_t at = 0;
    // Using `<=` lets a final piece without a trailing comma be read, and `comma > at` skips empty
    // pieces, so "A,,B" gives {A, B} and "" gives an empty set.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        if (comma > at) {
            names.insert(text.substr(at, comma - at));
        }
        at = comma + 1;
    }
    return names;
}

}  // namespace

// A server whose default mode reads backslashes literally or double quotes
// as identifiers, directly or through a mode that stands for several, would
// make escaped text unsafe; each session resets that and keeps the rest.
TEST(DatabaseStatementText, EscapingHoldsWhenTheServerDefaultDisablesBackslashes)
{
    TestDatabase::RawSession admin(kDatabase);
    ASSERT_TRUE(admin.ok());
    // The global mode is saved so each case can put it back right after its own connect.
    std::vector<std::vector<std::string>> saved = admin.query("SELECT @@GLOBAL.sql_mode");
    ASSERT_EQ(1u, saved.size());
    struct Case {
        const char* serverDefault;
        std::set<std::string> kept;
        bool exactly;  // nothing but `kept` remains
    };
    // Combination modes such as ANSI expand into several member modes; `kept` lists the members
    // that must survive the session reset, and `exactly` is true only where the full result is
    // known.
    const Case cases[] = {
        {"NO_BACKSLASH_ESCAPES,ANSI_QUOTES,STRICT_TRANS_TABLES", {"STRICT_TRANS_TABLES"}, true},
        {"ANSI", {"PIPES_AS_CONCAT", "IGNORE_SPACE"}, false},
        {"MSSQL,NO_BACKSLASH_ESCAPES", {"PIPES_AS_CONCAT", "IGNORE_SPACE", "NO_KEY_OPTIONS"}, false},
        {"POSTGRESQL,DB2,MAXDB", {"PIPES_AS_CONCAT", "IGNORE_SPACE"}, false},
    };
    // The combination names are listed as well, since the session mode must not name them either.
    const char* const unsafe[] = {"NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL",
                                  "POSTGRESQL",           "ORACLE"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverDefault);
        // A global mode applies only to sessions opened afterwards, which is why the connect
        // follows the SET.
        ASSERT_TRUE(admin.run(std::string("SET GLOBAL sql_mode = '") + c.serverDefault + "'"));
        DatabasePtr db = TestDatabase::connect(kDatabase);
        // Restored at once: other suites may connect at the same time.
        admin.run("SET GLOBAL sql_mode = '" + saved[0][0] + "'");
        ASSERT_TRUE(db);

        StatementPtr mode(db->prepareStatement("SELECT @@SESSION.sql_mode"));
        ASSERT_TRUE(mode);
        ResultSetPtr modeResult(mode->executeQuery());
        ASSERT_TRUE(modeResult && modeResult->bindResult() && modeResult->hasResult());
        char modeText[1024] = {0};
        modeResult->getString(0, modeText, sizeof(modeText));
        // The result and statement are released before the inserts below run on the same
        // connection.
        modeResult.reset();
        mode.reset();
        const std::set<std::string> names = modeNames(modeText);
        for (const char* name : unsafe) {
            EXPECT_EQ(0u, names.count(name)) << name << " in " << modeText;
        }
        for (const std::string& name : c.kept) {
            EXPECT_EQ(1u, names.count(name)) << name << " lost from " << modeText;
        }
        if (c.exactly) {
            EXPECT_EQ(c.kept, names) << modeText;
        }

        // Both quote characters delimit text, and a backslash escapes.
        for (const char* quote : {"'", "\""}) {
            const std::string name = std::string("it\\'s \"quoted\" ") + quote;
            std::string escaped;
            ASSERT_TRUE(db->escapeString(name.data(), name.size(), escaped));
            std::string sql = std::string("INSERT INTO names (name) VALUES (") + quote + escaped + quote + ")";
            ASSERT_TRUE(db->execute(sql.c_str())) << sql << ": " << db->getError();
            Engine::Int64 id = selectNumber(*db, "SELECT LAST_INSERT_ID()");
            std::vector<std::vector<std::string>> rows =
                admin.query("SELECT name FROM names WHERE id = " + std::to_string(id));
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(name, rows[0][0]);
        }
    }
}
