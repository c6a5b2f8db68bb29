#ifndef ENGINE_DB_DATABASEIMPL_H
#define ENGINE_DB_DATABASEIMPL_H

#include <mysql.h>

#include <memory>
#include <string>

#include "ConsoleLogger.h"
#include "Types.h"

namespace Engine {
namespace DB {

class StatementImpl;

// One client session. Used by one thread at a time; takes no lock.
class DatabaseImpl {
public:
    DatabaseImpl(const char* hostname, const char* username, const char* password, const char* database,
                 Int32 hostport);
    ~DatabaseImpl();

    DatabaseImpl(const DatabaseImpl&) = delete;
    DatabaseImpl& operator=(const DatabaseImpl&) = delete;

    bool connect();
    void setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds);
    bool isConnected();
    bool execute(const char* sql);
    // Null after logging the server's refusal.
    StatementImpl* prepareStatement(const char* sql);
    bool escapeString(const char* text, size_t length, std::string& escaped);

    const char* getError();
    UInt32 getErrNo();
    const char* getHostname() const { return mHostname.c_str(); }
    const char* getUsername() const { return mUsername.c_str(); }
    const char* getPassword() const { return mPassword.c_str(); }
    const char* getDatabase() const { return mDatabase.c_str(); }

    // Results still on the wire block every other command of the session, so
    // the statement that left them is remembered and drained before the next
    // command goes out.
    void setPending(StatementImpl* statement) { mPending = statement; }
    void forgetPending(StatementImpl* statement);
    void drainPending();

    // Counts how often the session was closed and opened again; statements
    // remember the value they were prepared under.
    UInt32 getSessionNumber() const { return mSessionNumber; }

    char* getParamBuffer() { return mStatementBuffer.get(); }
    UInt32 getParamBufferSize() const { return kStatementBufferSize; }

    // isConnected() pings on every kPingInterval-th call.
    static const Int32 kPingInterval = 1000;
    static const UInt32 kStatementBufferSize = 1024 * 1024;

private:
    // Closes a handle that has been used for a connection attempt and makes a
    // fresh one: the client library does not allow connecting a handle twice.
    bool renewHandle();
    void setupSession();

    MYSQL* mApi;
    std::string mHostname;
    std::string mUsername;
    std::string mPassword;
    std::string mDatabase;
    Int32 mHostport;
    unsigned int mReadTimeout;
    unsigned int mWriteTimeout;
    bool mConnected;
    bool mHandleUsed;
    Int32 mPingCounter;
    UInt32 mSessionNumber;
    std::unique_ptr<char[]> mStatementBuffer;
    StatementImpl* mPending;
    // A refused prepare: closing the statement clears the session's error,
    // so its number and text are kept here until the next command.
    UInt32 mPrepareErrNo;
    std::string mPrepareError;
    ConsoleLogger mConsole;
};

}  // namespace DB
}  // namespace Engine

#endif
