/*
 * DBSystem creates its DBSystemImpl in the constructor and passes every call straight to it,
 * returning its result unchanged. A query is built in order: a true beginQuery, then any addParam
 * calls, then endQuery. Answers arrive only through update(), which runs each request's callback
 * on the thread that calls it.
 */
#include "DBSystem.h"

#include "Database/DBSystemImpl.h"

namespace Engine {
namespace DB {

// The request operations hand the open request's lock on to the
// implementation, whose own annotations the compiler checks; these forwarders
// only carry the public contract.

DBSystem::DBSystem() : mImpl(new DBSystemImpl()) {}

DBSystem::~DBSystem()
{
    // DBSystemImpl's own destructor calls shutdown again; that second call finds no workers and
    // only zeroes the counters.
    mImpl->shutdown();
}

bool DBSystem::startup(Int32 workerNum, const char* hostname, const char* username, const char* password,
                       const char* database, Int32 hostport, Int32 paramBufferSize, Int32 resultBufferSize)
{
    return mImpl->startup(workerNum, hostname, username, password, database, hostport, paramBufferSize,
                          resultBufferSize);
}

// Workers receive the timeouts when they are built, so this affects only a later startup.
void DBSystem::setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds)
{
    mImpl->setLinkTimeouts(readSeconds, writeSeconds);
}

bool DBSystem::registerStatement(Int32 statementID, bool hasResult, const char* sqlString)
{
    return mImpl->registerStatement(statementID, hasResult, sqlString);
}

// A true result leaves the request lock held by the calling thread. Every addParam call and the
// matching endQuery must follow on that thread, and endQuery releases the lock even when it
// returns false.
bool DBSystem::beginQuery(Int32 statementID, UInt64 customParam, DBSystemCallback callback,
                          Int32 workerID) NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->beginQuery(statementID, customParam, callback, workerID);
}

bool DBSystem::addParamInteger(Int32 value) NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->addParamInteger(value);
}

bool DBSystem::addParamBigInteger(Int64 value) NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->addParamBigInteger(value);
}

bool DBSystem::addParamFloat(float value) NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->addParamFloat(value);
}

bool DBSystem::addParamString(const char* value) NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->addParamString(value);
}

bool DBSystem::addParamBlob(const char* value, Int32 length) NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->addParamBlob(value, length);
}

bool DBSystem::endQuery() NO_THREAD_SAFETY_ANALYSIS
{
    return mImpl->endQuery();
}

void DBSystem::update()
{
    mImpl->update();
}

void DBSystem::shutdown()
{
    mImpl->shutdown();
}

Int64 DBSystem::getTotalQueryNum() const
{
    return mImpl->getTotalQueryNum();
}

Int64 DBSystem::getTotalFailedQueryNum() const
{
    return mImpl->getTotalFailedQueryNum();
}

Int64 DBSystem::getTotalReadSize() const
{
    return mImpl->getTotalReadSize();
}

Int64 DBSystem::getTotalWriteSize() const
{
    return mImpl->getTotalWriteSize();
}

Int64 DBSystem::getCurQueryNum() const
{
    return mImpl->getCurQueryNum();
}

}  // namespace DB
}  // namespace Engine
