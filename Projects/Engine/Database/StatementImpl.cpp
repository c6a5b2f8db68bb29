/*
 * Binds the parameters of a prepared MySQL statement into the connection's shared parameter
 * buffer, runs the statement and walks its results. runExecution checks the session, drains
 * results still pending on the connection, binds the parameters and executes. execute then
 * discards every result, while executeQuery leaves the first one current for the result set and
 * for nextResult. A statement with unread results registers itself with the database as pending,
 * so that the next execution on that connection drains them first.
 */
#include "Database/StatementImpl.h"

#include <cstring>

#include "Database/DatabaseImpl.h"

namespace Engine {
namespace DB {

namespace {

constexpr char kParamsMissing[] = "Not every parameter of the statement has been added.";
constexpr char kSessionGone[] = "The connection of this statement has been closed; prepare it again.";

// Each parameter starts at an 8-byte boundary, so that the length word the
// client library reads through the binding is aligned.
UInt32 alignUp(UInt32 position)
{
    // Rounds up to a multiple of 8: a position of 13 becomes 16, and 16 stays 16.
    return (position + 7u) & ~7u;
}

static_assert(sizeof(unsigned long) == 8, "the parameter length word is 8 bytes");

}  // namespace

StatementImpl::StatementImpl(DatabaseImpl* database, MYSQL_STMT* statement)
    : mDatabase(database), mStatement(statement), mSessionNumber(database->getSessionNumber()),
      mParamNum(static_cast<Int32>(mysql_stmt_param_count(statement))), mCurParamIdx(0),
      mParamBuffer(database->getParamBuffer()), mParamBufferSize(database->getParamBufferSize()), mParamBufferCurPos(0),
      mLastInsertID(0), mAffectedRow(0), mPending(false), mResultSetBuffer(new char[kResultBufferSize]),
      mResultSet(statement, mResultSetBuffer.get(), kResultBufferUsed)
{
    // One zeroed binding per placeholder, which addParam fills in order.
    mParams.assign(static_cast<size_t>(mParamNum), MYSQL_BIND());
}

StatementImpl::~StatementImpl()
{
    // Unread results are consumed before the handle closes, and the database is told to forget
    // this statement as pending.
    drainResults();
    mResultSet.reset();
    mDatabase->forgetPending(this);
    mysql_stmt_close(mStatement);
}

bool StatementImpl::sessionLost()
{
    // A statement keeps the session number it was prepared under; a different current number means
    // its connection was closed.
    return mSessionNumber != mDatabase->getSessionNumber();
}

void StatementImpl::clearParams()
{
    // Only the cursors reset: later adds overwrite the buffer and the bindings from the start.
    mCurParamIdx = 0;
    mParamBufferCurPos = 0;
}

bool StatementImpl::addParam(enum_field_types type, const void* value, UInt32 length)
{
    if (mCurParamIdx >= mParamNum) {
        return false;
    }
    // Each parameter is an aligned 8-byte length word followed by its data. With the cursor at 13,
    // a 4-byte integer gets start 16 and end 16 + 8 + 4 = 28, and the cursor moves to 28.
    UInt64 start = alignUp(mParamBufferCurPos);
    UInt64 end = start + sizeof(unsigned long) + length;
    if (end > mParamBufferSize) {
        return false;
    }
    char* lengthWord = mParamBuffer + start;
    char* data = lengthWord + sizeof(unsigned long);
    unsigned long storedLength = length;
    memcpy(lengthWord, &storedLength, sizeof(storedLength));
    if (length > 0) {
        memcpy(data, value, length);
    }

    MYSQL_BIND& bind = mParams[static_cast<size_t>(mCurParamIdx)];
    bind = MYSQL_BIND();
    bind.buffer_type = type;
    bind.buffer = data;
    bind.buffer_length = length;
    // The client library reads the length through this pointer into the shared buffer, so the
    // buffer must stay unchanged until execution.
    bind.length = reinterpret_cast<unsigned long*>(lengthWord);
    bind.is_null = nullptr;

    ++mCurParamIdx;
    mParamBufferCurPos = static_cast<UInt32>(end);
    return true;
}

bool StatementImpl::addParamInteger(Int32 value)
{
    return addParam(MYSQL_TYPE_LONG, &value, sizeof(value));
}

bool StatementImpl::addParamBigInteger(Int64 value)
{
    return addParam(MYSQL_TYPE_LONGLONG, &value, sizeof(value));
}

bool StatementImpl::addParamFloat(float value)
{
    return addParam(MYSQL_TYPE_FLOAT, &value, sizeof(value));
}

bool StatementImpl::addParamString(const char* value)
{
    if (!value) {
        return false;
    }
    size_t length = strlen(value);
    // Rejects a string longer than the whole buffer before the narrowing cast; addParam still
    // checks the room that is left.
    if (length > mParamBufferSize) {
        return false;
    }
    return addParam(MYSQL_TYPE_STRING, value, static_cast<UInt32>(length));
}

bool StatementImpl::addParamBlob(const char* value, Int32 length)
{
    // A null value is accepted only with a length of zero, which binds an empty blob.
    if (length < 0 || (!value && length > 0)) {
        return false;
    }
    return addParam(MYSQL_TYPE_BLOB, value, static_cast<UInt32>(length));
}

bool StatementImpl::runExecution()
{
    mOwnError.clear();
    if (sessionLost()) {
        mOwnError = kSessionGone;
        return false;
    }
    // Results of this or another statement still on the wire would make the
    // session refuse the command.
    mDatabase->drainPending();
    drainResults();
    mResultSet.reset();

    // Too few bound parameters gives this statement's own error; a library failure on the
    // following calls is reported through mysql_stmt_error instead.
    if (mCurParamIdx != mParamNum) {
        mOwnError = kParamsMissing;
        return false;
    }
    if (mParamNum > 0 && mysql_stmt_bind_param(mStatement, mParams.data())) {
        return false;
    }
    if (mysql_stmt_execute(mStatement) != 0) {
        return false;
    }
    // Captured right after execution, before any result is read.
    mLastInsertID = mysql_stmt_insert_id(mStatement);
    mAffectedRow = mysql_stmt_affected_rows(mStatement);
    mPending = true;
    mDatabase->setPending(this);
    return true;
}

bool StatementImpl::execute()
{
    if (!runExecution()) {
        return false;
    }
    return drainResults();
}

bool StatementImpl::executeQuery()
{
    return runExecution();
}

void StatementImpl::finishCurrentResult()
{
    // A result not yet stored is fetched whole, so that the session can move on; a statement
    // without columns has nothing to store.
    if (mysql_stmt_field_count(mStatement) > 0 && !mResultSet.isStored()) {
        mysql_stmt_store_result(mStatement);
    }
    mResultSet.reset();
    mysql_stmt_free_result(mStatement);
}

bool StatementImpl::nextResult()
{
    if (!mPending || sessionLost()) {
        return false;
    }
    finishCurrentResult();
    // mysql_stmt_next_result returns 0 when another result follows, -1 when there is none and a
    // positive value on error; in the last two cases the statement stops being pending.
    if (mysql_stmt_next_result(mStatement) == 0) {
        return true;
    }
    mPending = false;
    mDatabase->forgetPending(this);
    return false;
}

bool StatementImpl::drainResults()
{
    if (!mPending) {
        return true;
    }
    // Cleared up front, so that a lost session, which has nothing to read, still ends the pending
    // state.
    mPending = false;
    mDatabase->forgetPending(this);
    if (sessionLost()) {
        mResultSet.reset();
        return false;
    }
    bool ok = true;
    for (;;) {
        finishCurrentResult();
        if (mysql_stmt_errno(mStatement) != 0) {
            ok = false;
        }
        // -1 ends the loop normally, while a positive status also marks a failure.
        int status = mysql_stmt_next_result(mStatement);
        if (status != 0) {
            if (status > 0) {
                ok = false;
            }
            break;
        }
    }
    return ok;
}

const char* StatementImpl::getError()
{
    // Own errors, such as missing parameters or a lost session, take precedence over the library's
    // message; runExecution clears them on each call.
    if (!mOwnError.empty()) {
        return mOwnError.c_str();
    }
    return mysql_stmt_error(mStatement);
}

UInt32 StatementImpl::getErrNo()
{
    return mysql_stmt_errno(mStatement);
}

}  // namespace DB
}  // namespace Engine
