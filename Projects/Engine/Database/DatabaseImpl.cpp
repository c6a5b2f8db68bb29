#include "Database/DatabaseImpl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "Database.h"
#include "Database/StatementImpl.h"

namespace Engine {
namespace DB {

namespace {

constexpr char kLogTag[] = "Database";
constexpr char kCannotResolve[] = "Cannot resolve the domain name.";
constexpr char kPrepareError[] = "Error: %s\n";
constexpr char kSetNames[] = "SET NAMES utf8";
constexpr char kReadSqlMode[] = "SELECT @@SESSION.sql_mode";
constexpr char kSqlModeError[] = "Cannot clear the session sql_mode: %s";
// Escaping by backslash only holds while the session reads backslashes as
// escapes and double quotes as string quotes, whatever the server's default.
// The names that stand for several modes are dropped too: the server lists
// them beside their parts, and setting one back turns its parts on again.
const char* const kUnsafeSqlModes[] = {
    "NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL", "ORACLE", "POSTGRESQL"};
// The mode is read back after each change, in case a name not known here
// brought an unsafe part back.
const int kSqlModeRounds = 3;

bool readSqlMode(MYSQL* api, std::string& mode)
{
    if (mysql_query(api, kReadSqlMode) != 0) {
        return false;
    }
    MYSQL_RES* result = mysql_store_result(api);
    if (!result) {
        return false;
    }
    MYSQL_ROW row = mysql_fetch_row(result);
    unsigned long* lengths = row ? mysql_fetch_lengths(result) : nullptr;
    const bool read = row && lengths;
    if (read) {
        mode.assign(row[0] ? row[0] : "", row[0] ? lengths[0] : 0);
    }
    mysql_free_result(result);
    return read;
}

// `mode` without the unsafe names; false when it held none.
bool stripUnsafeSqlModes(const std::string& mode, std::string& safe)
{
    bool stripped = false;
    safe.clear();
    size_t at = 0;
    while (at <= mode.size()) {
        size_t comma = mode.find(',', at);
        if (comma == std::string::npos) {
            comma = mode.size();
        }
        const std::string name = mode.substr(at, comma - at);
        at = comma + 1;
        if (name.empty()) {
            continue;
        }
        bool unsafe = false;
        for (const char* candidate : kUnsafeSqlModes) {
            unsafe = unsafe || name == candidate;
        }
        if (unsafe) {
            stripped = true;
            continue;
        }
        if (!safe.empty()) {
            safe += ',';
        }
        safe += name;
    }
    return stripped;
}

// A host that drops packets would otherwise hold connect() for the system's
// TCP time-out. Reads and writes have time-outs of their own
// (setLinkTimeouts).
const unsigned int kConnectTimeoutSeconds = 10;

// The library's global set-up is not safe to run from several threads at
// once, and every worker makes its first connection on its own thread.
std::once_flag gLibraryInit;

void initLibrary()
{
    std::call_once(gLibraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

DatabaseImpl::DatabaseImpl(const char* hostname, const char* username, const char* password, const char* database,
                           Int32 hostport)
    : mApi(nullptr), mHostname(hostname ? hostname : ""), mUsername(username ? username : ""),
      mPassword(password ? password : ""), mDatabase(database ? database : ""), mHostport(hostport),
      mReadTimeout(Database::kDefaultLinkTimeout), mWriteTimeout(Database::kDefaultLinkTimeout), mConnected(false),
      mHandleUsed(false), mPingCounter(0), mSessionNumber(0), mStatementBuffer(new char[kStatementBufferSize]),
      mPending(nullptr), mPrepareErrNo(0), mConsole(kLogTag)
{
    initLibrary();
    mApi = mysql_init(nullptr);
}

DatabaseImpl::~DatabaseImpl()
{
    if (mApi) {
        mysql_close(mApi);
    }
}

bool DatabaseImpl::renewHandle()
{
    if (mApi && !mHandleUsed) {
        return true;
    }
    if (mApi) {
        mysql_close(mApi);
        ++mSessionNumber;
    }
    mPending = nullptr;
    mHandleUsed = false;
    mApi = mysql_init(nullptr);
    return mApi != nullptr;
}

void DatabaseImpl::setupSession()
{
    mysql_query(mApi, kSetNames);
    for (int round = 0;; ++round) {
        std::string mode;
        std::string safe;
        if (!readSqlMode(mApi, mode) || !stripUnsafeSqlModes(mode, safe)) {
            return;
        }
        if (round == kSqlModeRounds) {
            mConsole.error(kSqlModeError, mode.c_str());
            return;
        }
        // Mode names are plain words, so the list needs no escaping.
        const std::string sql = "SET SESSION sql_mode = '" + safe + "'";
        if (mysql_query(mApi, sql.c_str()) != 0) {
            mConsole.error(kSqlModeError, mysql_error(mApi));
            return;
        }
    }
}

bool DatabaseImpl::connect()
{
    if (mConnected) {
        return false;
    }

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* addresses = nullptr;
    if (getaddrinfo(mHostname.c_str(), nullptr, &hints, &addresses) != 0) {
        mConsole.error("%s", kCannotResolve);
        return false;
    }

    bool connected = false;
    for (struct addrinfo* entry = addresses; entry && !connected; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET) {
            continue;
        }
        char address[INET_ADDRSTRLEN];
        const struct sockaddr_in* ipv4 = reinterpret_cast<const struct sockaddr_in*>(entry->ai_addr);
        if (!inet_ntop(AF_INET, &ipv4->sin_addr, address, sizeof(address))) {
            continue;
        }
        if (!renewHandle()) {
            break;
        }
        mysql_options(mApi, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
        mysql_options(mApi, MYSQL_OPT_READ_TIMEOUT, &mReadTimeout);
        mysql_options(mApi, MYSQL_OPT_WRITE_TIMEOUT, &mWriteTimeout);
        mHandleUsed = true;
        if (mysql_real_connect(mApi, address, mUsername.c_str(), mPassword.c_str(), mDatabase.c_str(),
                               static_cast<unsigned int>(mHostport), nullptr,
                               CLIENT_COMPRESS | CLIENT_MULTI_STATEMENTS)) {
            setupSession();
            connected = true;
        }
    }
    freeaddrinfo(addresses);

    mConnected = connected;
    return connected;
}

void DatabaseImpl::setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds)
{
    if (readSeconds > 0) {
        mReadTimeout = static_cast<unsigned int>(readSeconds);
    }
    if (writeSeconds > 0) {
        mWriteTimeout = static_cast<unsigned int>(writeSeconds);
    }
}

bool DatabaseImpl::isConnected()
{
    if (++mPingCounter >= kPingInterval) {
        mPingCounter = 0;
        drainPending();
        mConnected = mApi && mysql_ping(mApi) == 0;
    }
    return mConnected;
}

bool DatabaseImpl::execute(const char* sql)
{
    if (!mApi || !sql) {
        return false;
    }
    drainPending();
    mPrepareErrNo = 0;
    if (mysql_query(mApi, sql) != 0) {
        return false;
    }
    // Every result of every statement in the text is read, so that the
    // session is free for the next command.
    // A result that cannot be read fails the call, and the ones after it
    // are still read.
    bool complete = true;
    int status = 0;
    do {
        MYSQL_RES* result = mysql_store_result(mApi);
        if (result) {
            mysql_free_result(result);
        } else if (mysql_field_count(mApi) != 0) {
            complete = false;
        }
        status = mysql_next_result(mApi);
    } while (status == 0);
    return complete && status == -1;
}

StatementImpl* DatabaseImpl::prepareStatement(const char* sql)
{
    if (!mApi || !sql) {
        return nullptr;
    }
    drainPending();
    mPrepareErrNo = 0;
    MYSQL_STMT* statement = mysql_stmt_init(mApi);
    if (!statement) {
        mConsole.error(kPrepareError, mysql_error(mApi));
        return nullptr;
    }
    if (mysql_stmt_prepare(statement, sql, strlen(sql)) != 0) {
        mConsole.error(kPrepareError, mysql_stmt_error(statement));
        mPrepareErrNo = mysql_stmt_errno(statement);
        mPrepareError = mysql_stmt_error(statement);
        mysql_stmt_close(statement);
        return nullptr;
    }
    return new StatementImpl(this, statement);
}

bool DatabaseImpl::escapeString(const char* text, size_t length, std::string& escaped)
{
    if (!mConnected || !mApi || (!text && length > 0)) {
        return false;
    }
    // The escaped text is at most twice as long, plus the terminator.
    std::unique_ptr<char[]> buffer(new char[length * 2 + 1]);
    unsigned long written = mysql_real_escape_string(mApi, buffer.get(), text ? text : "", length);
    if (written == static_cast<unsigned long>(-1)) {
        return false;
    }
    escaped.assign(buffer.get(), written);
    return true;
}

const char* DatabaseImpl::getError()
{
    if (mPrepareErrNo != 0) {
        return mPrepareError.c_str();
    }
    return mApi ? mysql_error(mApi) : "";
}

UInt32 DatabaseImpl::getErrNo()
{
    if (mPrepareErrNo != 0) {
        return mPrepareErrNo;
    }
    return mApi ? mysql_errno(mApi) : 0;
}

void DatabaseImpl::forgetPending(StatementImpl* statement)
{
    if (mPending == statement) {
        mPending = nullptr;
    }
}

void DatabaseImpl::drainPending()
{
    StatementImpl* pending = mPending;
    mPending = nullptr;
    if (pending) {
        pending->drainResults();
    }
}

}  // namespace DB
}  // namespace Engine
