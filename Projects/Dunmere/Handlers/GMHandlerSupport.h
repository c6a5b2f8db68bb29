#ifndef DUNMERE_GMHANDLERSUPPORT_H
#define DUNMERE_GMHANDLERSUPPORT_H

#include <json/json.h>

#include <memory>
#include <string>

#include "ConsoleLogger.h"
#include "Database.h"
#include "DunmereConfig.h"
#include "Types.h"

// What the GM handler families share: reading request members with the types
// they must have, statement texts built under fixed limits, and connections
// that end on every path. Everything here runs on the calling GM worker's
// thread and keeps no state between calls.
namespace GMHandlerSupport {

typedef std::unique_ptr<Engine::DB::Database, Engine::DB::Releaser> ConnectionPtr;
typedef std::unique_ptr<Engine::DB::Statement, Engine::DB::Releaser> StatementPtr;
typedef std::unique_ptr<Engine::DB::ResultSet, Engine::DB::Releaser> ResultSetPtr;

// The MySQL error of a statement on a table that does not exist: a day
// without log lines has no daily table.
const Engine::UInt32 kNoSuchTable = 1146;

// Outcome of parsing a request or stored-request text.
enum ParseStatus {
    PS_Ok,
    PS_Invalid,    // not JSON; `errors` holds the parser's messages
    PS_NotObject,  // JSON, but null or not an object
};
ParseStatus parseObject(const std::string& text, Json::Value& value, std::string& errors);

// Members read from a request or a stored request by the program's one rule
// (GMJson.h): an absent or null member reads as 0 or "", true and false as 1
// and 0 (or their words); a member of another type throws
// std::runtime_error whose text names it.
Engine::Int32 readInteger(const Json::Value& object, const char* key);
std::string readString(const Json::Value& object, const char* key);

// The request members the query handlers read, each under its own name.
// Members that a handler does not read stay 0 or "".
enum RequestField {
    RF_ServerID,
    RF_Name,
    RF_Account,
    RF_Status,
    RF_Type,
    RF_Flag,
    RF_StartTime,
    RF_StopTime,
};
struct RequestFields {
    Engine::Int32 serverID = 0;
    std::string name;
    std::string account;
    Engine::Int32 status = 0;
    Engine::Int32 type = 0;
    Engine::Int32 flag = 0;
    Engine::Int32 startTime = 0;
    Engine::Int32 stopTime = 0;
};
// Reads `count` members in the order given; throws as readInteger does.
void readFields(const Json::Value& request, const RequestField* fields, size_t count, RequestFields& out);

// What one query request gathers on its way through its links and tables.
struct QueryRun {
    RequestFields fields;
    // The reply value, and the member's result object where it has one.
    Json::Value reply;
    Json::Value result;
    // Rows (or entries) taken so far.
    Engine::Int32 rows = 0;
    // A running total (recharge sums).
    Engine::Int64 sum = 0;
    // Unix seconds, taken once per request.
    Engine::Int32 now = 0;
    // A link, connection or statement failed on the way.
    bool failed = false;
    // A request text did not fit its statement.
    bool refused = false;
    // The current statement's later result sets are not to be read.
    bool skipResultSets = false;
};

// Formats the pieces of a generated statement, each in a buffer of 512
// bytes; the text is empty when a piece does not fit.
class GeneratedStatement {
public:
    GeneratedStatement();
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string text() const;

private:
    bool mFits;
    std::string mText;
};

// A statement text made of pieces, each formatted on its own in a buffer of
// `pieceLimit` bytes and appended while the whole stays within `limit` bytes
// (both counts include the terminator). Once a piece does not fit, the text
// is spoilt and never to be sent, not even cut short.
class StatementText {
public:
    StatementText(size_t limit, size_t pieceLimit);

    // The statement's own text, which is bound by `limit` only.
    void appendHead(const std::string& head);
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool fits() const { return mFits; }
    const std::string& text() const { return mText; }

private:
    size_t mLimit;
    size_t mPieceLimit;
    bool mFits;
    std::string mText;
};

// A text value for a statement, escaped by the rules of the live session
// (mysql_real_escape_string), to stand between double quotes. False when the
// connection cannot escape.
bool escape(Engine::DB::Database& connection, const std::string& text, std::string& escaped);

// A text column of the current row as the handlers take it: read into a
// buffer of `size` bytes (so cut to size - 1 bytes) and ended at its first
// zero byte; "" for NULL.
std::string textColumn(const Engine::DB::ResultSet& rows, Engine::Int32 column, size_t size);

// A connection of its own to `link`; null when it cannot be made (the object
// is released at once), with the database's reason in `error` when given.
ConnectionPtr connect(const DunmereConfig::DBlinkinfo& link, std::string* error = nullptr);

// A link as the log names it: its database, host and port (never its user or
// password), e.g. "database game on 127.0.0.1:3306".
std::string linkName(const DunmereConfig::DBlinkinfo& link);

// connect() for a handler: on failure logs the handler's own `failureLine`,
// then which link failed and the database's reason.
ConnectionPtr connectOrLog(Engine::ConsoleLogger& logger, const DunmereConfig::DBlinkinfo& link,
                           const char* failureLine);

}  // namespace GMHandlerSupport

#endif
