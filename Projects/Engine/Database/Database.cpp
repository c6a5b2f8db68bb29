/*
 * Thin handles over the client-session, prepared-statement and result classes: each public call
 * forwards to its implementation object and returns that object's answer unchanged. A Database
 * owns its DatabaseImpl and a Statement owns its StatementImpl, and each deletes it with the
 * handle, while a ResultSet only points at the result its statement holds. Statements and result
 * sets come out of prepareStatement, executeQuery and hasMoreResultSet as new heap objects, so the
 * caller gives each one back with release(), which deletes the handle.
 */
#include "Database.h"

#include "Database/DatabaseImpl.h"
#include "Database/ResultSetImpl.h"
#include "Database/StatementImpl.h"

namespace Engine {
namespace DB {

// True for the error numbers listed below, which report a session that is gone or a server that
// cannot be reached. Any other number, such as a statement the server refused, gives false, so a
// caller can tell a lost link from a failed request.
bool isLinkError(UInt32 errorNumber)
{
    switch (errorNumber) {
    case 1053:  // server shutdown in progress
    case 1927:  // connection was killed
    case 2002:  // cannot connect through the socket
    case 2003:  // cannot connect to the host
    case 2006:  // server has gone away
    case 2013:  // lost connection during query
    case 2055:  // lost connection (extended)
        return true;
    default:
        return false;
    }
}

Database::Database(const char* hostname, const char* username, const char* password, const char* database,
                   Int32 hostport)
    : mImpl(new DatabaseImpl(hostname, username, password, database, hostport))
{}

Database::~Database()
{
    delete mImpl;
}

bool Database::connect()
{
    return mImpl->connect();
}

void Database::setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds)
{
    mImpl->setLinkTimeouts(readSeconds, writeSeconds);
}

bool Database::isConnected()
{
    return mImpl->isConnected();
}

bool Database::execute(const char* sql)
{
    return mImpl->execute(sql);
}

Statement* Database::prepareStatement(const char* sql)
{
    StatementImpl* statement = mImpl->prepareStatement(sql);
    // A refused prepare gives null and makes no handle; its error number and text stay readable
    // through getError and getErrNo until the next command.
    return statement ? new Statement(statement) : nullptr;
}

bool Database::escapeString(const char* text, size_t length, std::string& escaped)
{
    return mImpl->escapeString(text, length, escaped);
}

const char* Database::getError()
{
    return mImpl->getError();
}

UInt32 Database::getErrNo()
{
    return mImpl->getErrNo();
}

const char* Database::getHostname() const
{
    return mImpl->getHostname();
}

const char* Database::getUsername() const
{
    return mImpl->getUsername();
}

const char* Database::getPassword() const
{
    return mImpl->getPassword();
}

const char* Database::getDatabase() const
{
    return mImpl->getDatabase();
}

// Handles come from new, so release() is the only way to free one, and it must not be called on a
// Database that was not made with new.
void Database::release()
{
    delete this;
}

Statement::Statement(StatementImpl* impl) : mImpl(impl) {}

Statement::~Statement()
{
    delete mImpl;
}

void Statement::clearParams()
{
    mImpl->clearParams();
}

bool Statement::addParamInteger(Int32 value)
{
    return mImpl->addParamInteger(value);
}

bool Statement::addParamBigInteger(Int64 value)
{
    return mImpl->addParamBigInteger(value);
}

bool Statement::addParamFloat(float value)
{
    return mImpl->addParamFloat(value);
}

bool Statement::addParamString(const char* value)
{
    return mImpl->addParamString(value);
}

bool Statement::addParamBlob(const char* value, Int32 length)
{
    return mImpl->addParamBlob(value, length);
}

Int32 Statement::getParamNum() const
{
    return mImpl->getParamNum();
}

bool Statement::execute()
{
    return mImpl->execute();
}

ResultSet* Statement::executeQuery()
{
    // Each successful call makes a new ResultSet handle over the same result object of the
    // statement; a failed execution gives null.
    return mImpl->executeQuery() ? new ResultSet(mImpl->getResultSet()) : nullptr;
}

ResultSet* Statement::hasMoreResultSet()
{
    // Moves the statement to its next result, such as a further set a procedure call returns, and
    // wraps it the same way as executeQuery; null ends the sequence.
    return mImpl->nextResult() ? new ResultSet(mImpl->getResultSet()) : nullptr;
}

const char* Statement::getError()
{
    return mImpl->getError();
}

UInt32 Statement::getErrNo()
{
    return mImpl->getErrNo();
}

UInt64 Statement::getLastInsertID() const
{
    return mImpl->getLastInsertID();
}

UInt64 Statement::getAffectedRow() const
{
    return mImpl->getAffectedRow();
}

void Statement::release()
{
    delete this;
}

// The result belongs to the statement; the handle only points at it.
ResultSet::ResultSet(ResultSetImpl* impl) : mImpl(impl) {}

// Deleting the handle leaves the bound columns and stored rows in place for the statement.
ResultSet::~ResultSet() {}

bool ResultSet::bindResult()
{
    // Without decimal text, a DECIMAL column makes binding fail; bindResultDecimalsAsText reads
    // such a column as a string instead.
    return mImpl->bindResult(false);
}

bool ResultSet::bindResultDecimalsAsText()
{
    return mImpl->bindResult(true);
}

bool ResultSet::hasResult() const
{
    return mImpl->hasResult();
}

bool ResultSet::hasMoreRow()
{
    return mImpl->hasMoreRow();
}

Int32 ResultSet::getFieldNum() const
{
    return mImpl->getFieldNum();
}

Int32 ResultSet::getRowNum() const
{
    return mImpl->getRowNum();
}

ResultType ResultSet::getFieldType(Int32 col) const
{
    return mImpl->getFieldType(col);
}

Int32 ResultSet::getInteger(Int32 col, Int32 defaultValue) const
{
    return mImpl->getInteger(col, defaultValue);
}

Int64 ResultSet::getBigInteger(Int32 col, Int64 defaultValue) const
{
    return mImpl->getBigInteger(col, defaultValue);
}

float ResultSet::getFloat(Int32 col, float defaultValue) const
{
    return mImpl->getFloat(col, defaultValue);
}

Int32 ResultSet::getString(Int32 col, char* buffer, Int32 length) const
{
    return mImpl->getString(col, buffer, length);
}

Int32 ResultSet::getBlob(Int32 col, char* buffer, Int32 length) const
{
    return mImpl->getBlob(col, buffer, length);
}

Int32 ResultSet::getLength(Int32 col) const
{
    return mImpl->getLength(col);
}

void ResultSet::release()
{
    delete this;
}

}  // namespace DB
}  // namespace Engine
