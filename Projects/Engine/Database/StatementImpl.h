#ifndef ENGINE_DB_STATEMENTIMPL_H
#define ENGINE_DB_STATEMENTIMPL_H

#include <mysql.h>

#include <memory>
#include <string>
#include <vector>

#include "Database/ResultSetImpl.h"
#include "Types.h"

namespace Engine {
namespace DB {

class DatabaseImpl;

// A prepared statement, its parameter bindings over the connection's buffer
// and its one result. Used by the connection's thread; takes no lock.
class StatementImpl {
public:
    StatementImpl(DatabaseImpl* database, MYSQL_STMT* statement);
    ~StatementImpl();

    StatementImpl(const StatementImpl&) = delete;
    StatementImpl& operator=(const StatementImpl&) = delete;

    void clearParams();
    bool addParamInteger(Int32 value);
    bool addParamBigInteger(Int64 value);
    bool addParamFloat(float value);
    bool addParamString(const char* value);
    bool addParamBlob(const char* value, Int32 length);
    Int32 getParamNum() const { return mParamNum; }

    bool execute();
    // True when the execution succeeded; its first result is then current.
    bool executeQuery();
    // True when the execution had a further result, which is now current.
    bool nextResult();
    // Reads and discards every result still on the wire. False when one of
    // them reported an error.
    bool drainResults();

    ResultSetImpl* getResultSet() { return &mResultSet; }

    const char* getError();
    UInt32 getErrNo();
    UInt64 getLastInsertID() const { return mLastInsertID; }
    UInt64 getAffectedRow() const { return mAffectedRow; }

    // The result buffer is twice the part that columns may use.
    static const Int32 kResultBufferSize = 2 * 1024 * 1024;
    static const Int32 kResultBufferUsed = 1024 * 1024;

private:
    bool addParam(enum_field_types type, const void* value, UInt32 length);
    bool runExecution();
    bool sessionLost();
    void finishCurrentResult();

    DatabaseImpl* mDatabase;
    MYSQL_STMT* mStatement;
    UInt32 mSessionNumber;
    std::vector<MYSQL_BIND> mParams;
    Int32 mParamNum;
    Int32 mCurParamIdx;
    char* mParamBuffer;
    UInt32 mParamBufferSize;
    UInt32 mParamBufferCurPos;
    UInt64 mLastInsertID;
    UInt64 mAffectedRow;
    bool mPending;
    std::string mOwnError;
    std::unique_ptr<char[]> mResultSetBuffer;
    ResultSetImpl mResultSet;
};

}  // namespace DB
}  // namespace Engine

#endif
