#ifndef ENGINE_DATABASE_H
#define ENGINE_DATABASE_H

#include <string>

#include "OwnedHandle.h"
#include "Types.h"

namespace Engine {
namespace DB {

class DatabaseImpl;
class StatementImpl;
class ResultSetImpl;
class Statement;
class ResultSet;

// Kind of a result column, as the typed getters see it.
enum ResultType {
    RT_Unknown = 0,
    RT_Integer = 1,     // INT (32 bits)
    RT_BigInteger = 2,  // BIGINT
    RT_Float = 3,       // FLOAT
    RT_String = 4,      // CHAR, VARCHAR
    RT_Blob = 5,        // BLOB, TEXT
    RT_Decimal = 6,     // DECIMAL: bound by bindResultDecimalsAsText only, read as its text
};

// The handles below end with release(); hold them in OwnedDatabase,
// OwnedStatement and OwnedResultSet (OwnedHandle.h).

// Client and server error numbers that mean the link itself is gone (the
// server went away, the connection was lost or killed), as opposed to a
// statement the server refused.
bool isLinkError(UInt32 errorNumber);

// Threads: a Database and every Statement and ResultSet made from it are used
// by one thread at a time (the thread that owns the connection); no operation
// takes a lock. Handles end with release(): a result set before its
// statement, a statement before its connection.

// One connection to a MySQL-compatible server.
class Database {
public:
    // Keeps copies of the texts; does not connect.
    Database(const char* hostname, const char* username, const char* password, const char* database, Int32 hostport);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Resolves the host name and tries each IPv4 address in turn, with the
    // compressed protocol and multiple statements. False when already
    // connected, when the name does not resolve (logged) or when no address
    // accepts (not logged). Called again after a lost connection, it closes
    // the old session first and opens a new one; statements prepared on the
    // old session no longer work and are to be released and prepared again.
    bool connect();
    // Time-outs of each read from and write to the server, in seconds, for
    // the connections made by later connect() calls (kDefaultLinkTimeout
    // until set; values below 1 keep the current ones). A server that stalls
    // (stopped, or behind a silent network partition) then fails the call
    // with a link error instead of holding the calling thread for as long as
    // the stall lasts. A statement cut this way may still have run to its end
    // on the server: the caller learns only that its answer did not come.
    void setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds);
    static const Int32 kDefaultLinkTimeout = 30;
    // Counts calls; every 1,000th call pings the server and stores whether it
    // answered. Otherwise returns the stored flag. Never reconnects.
    bool isConnected();

    // Runs a statement text (several separated by ';' allowed) and discards
    // whatever rows it returns. True when every part succeeded.
    bool execute(const char* sql);
    // Prepares a statement; null (with a log line) when the server refuses it.
    // Procedures are called as "call name(?, ?);".
    Statement* prepareStatement(const char* sql);

    // Escapes `length` bytes of `text` for use inside a single-quoted SQL
    // literal, by the character set of the live session, into `escaped`.
    // False (and `escaped` untouched) when not connected.
    bool escapeString(const char* text, size_t length, std::string& escaped);

    // The error of the last command of this connection; after a refused
    // prepareStatement, the server's reason for refusing it (for instance
    // ER_NO_SUCH_TABLE, 1146), until the next command.
    const char* getError();
    UInt32 getErrNo();
    const char* getHostname() const;
    const char* getUsername() const;
    const char* getPassword() const;
    const char* getDatabase() const;

    // Closes the connection and deletes this object.
    void release();

private:
    ~Database();

    DatabaseImpl* mImpl;
};

// A prepared statement with positional parameters. Every statement of one
// connection shares the connection's 1 MiB parameter buffer: fill and execute
// one statement before filling another of the same connection.
class Statement {
public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The next parameter goes to the first placeholder again.
    void clearParams();
    // Fill the placeholders in order. False, with nothing stored, when every
    // placeholder is filled already or the value does not fit in the buffer.
    bool addParamInteger(Int32 value);
    bool addParamBigInteger(Int64 value);
    bool addParamFloat(float value);
    bool addParamString(const char* value);
    bool addParamBlob(const char* value, Int32 length);
    Int32 getParamNum() const;

    // Executes a statement that returns no rows; any rows it returns anyway
    // are discarded. False on failure (see getError()), also when not every
    // placeholder has been filled.
    bool execute();
    // Executes and returns a handle on the first result, or null on failure.
    ResultSet* executeQuery();
    // Moves to the next result of the execution: a new handle, or null when
    // there is none. A procedure call yields one result per SELECT it runs and
    // then a final status result without columns.
    ResultSet* hasMoreResultSet();

    const char* getError();
    UInt32 getErrNo();
    UInt64 getLastInsertID() const;
    UInt64 getAffectedRow() const;

    // Discards the remaining results, closes the statement and deletes it.
    void release();

private:
    friend class Database;
    explicit Statement(StatementImpl* impl);
    ~Statement();

    StatementImpl* mImpl;
};

// A handle on the current result of a statement. The result itself belongs to
// the statement and lives until the statement moves on or is released.
class ResultSet {
public:
    ResultSet(const ResultSet&) = delete;
    ResultSet& operator=(const ResultSet&) = delete;

    // Called first on every handle. Binds the columns, fetches the whole
    // result and the first row. True also for a result without columns. False
    // for a column type the getters do not read or columns too large for the
    // 1 MiB result buffer.
    bool bindResult();
    // The same, except that a DECIMAL column (the type of a SUM over
    // integers) is bound too and read as its text with getString.
    bool bindResultDecimalsAsText();
    // A first row was fetched by bindResult().
    bool hasResult() const;
    // Fetches the next row; false at the end or on an error.
    bool hasMoreRow();
    Int32 getFieldNum() const;
    Int32 getRowNum() const;
    ResultType getFieldType(Int32 col) const;

    // Getters on the current row. The default comes back for an index out of
    // range, a NULL value or a column type the getter does not read.
    // INT or BIGINT; a BIGINT is cut to its low 32 bits.
    Int32 getInteger(Int32 col, Int32 defaultValue) const;
    // INT (sign-extended, or zero-extended when unsigned) or BIGINT.
    Int64 getBigInteger(Int32 col, Int64 defaultValue) const;
    // FLOAT.
    float getFloat(Int32 col, float defaultValue) const;
    // Text or blob column: copies the value, cut to length - 1 bytes, and a
    // NUL into buffer; returns the smaller of length and the value's length.
    // Returns 0 and leaves buffer untouched for a bad index, a NULL value, an
    // unsuitable column or length <= 0.
    Int32 getString(Int32 col, char* buffer, Int32 length) const;
    // Text or blob column: copies at most length bytes, no terminator; returns
    // the count. 0 and buffer untouched as for getString.
    Int32 getBlob(Int32 col, char* buffer, Int32 length) const;
    // Bytes of the value that getString and getBlob can copy (a decimal's
    // text included), so that a caller can size its buffer; 0 for a bad
    // index, a NULL value or a numeric column.
    Int32 getLength(Int32 col) const;

    // Deletes this handle only.
    void release();

private:
    friend class Statement;
    explicit ResultSet(ResultSetImpl* impl);
    ~ResultSet();

    ResultSetImpl* mImpl;
};

}  // namespace DB
}  // namespace Engine

#endif
