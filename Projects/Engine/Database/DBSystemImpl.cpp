/*
 * The shared result ring is made first, then each connected worker thread is started. Each query
 * takes the request mutex in beginQuery and frames itself into one worker's request ring until
 * endQuery publishes or cancels that frame. update() drains the result ring on its caller's thread
 * and hands each record to its callback. shutdown takes the workers out under the lock, quits
 * them, then drops the ring and counters.
 */
#include "Database/DBSystemImpl.h"

#include <cassert>
#include <cstring>
#include <new>

#include "Database/DBSystemImplWorker.h"
#include "ScopedLock.h"

namespace Engine {
namespace DB {

namespace {

constexpr char kLogTag[] = "DBSystem";
constexpr char kNoMemory[] = "No more memory.";
constexpr char kNoWorker[] = "Cannot start with %d workers.";

}  // namespace

DBSystemImpl::DBSystemImpl()
    : mReadTimeout(Database::kDefaultLinkTimeout), mWriteTimeout(Database::kDefaultLinkTimeout), mCurWorker(-1),
      mWorkerCounter(0), mParamRefused(false), mTotalQueryNum(0), mTotalFailedQueryNum(0), mTotalReadSize(0),
      mTotalWriteSize(0), mUpdatingThread(std::thread::id()), mLogger(kLogTag)
{}

DBSystemImpl::~DBSystemImpl()
{
    shutdown();
}

void DBSystemImpl::setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds)
{
    mReadTimeout = readSeconds;
    mWriteTimeout = writeSeconds;
}

bool DBSystemImpl::startup(Int32 workerNum, const char* hostname, const char* username, const char* password,
                           const char* database, Int32 hostport, Int32 paramBufferSize, Int32 resultBufferSize)
{
    // A second startup first tears down the previous workers and zeroes every counter.
    shutdown();
    if (workerNum < 1) {
        mLogger.error(kNoWorker, workerNum);
        return false;
    }
    try {
        // The result ring must exist before any worker, since each worker keeps a reference to it.
        mResultBuffer.reset(new DBPacket(resultBufferSize, true, true));
        mResultWrapBuffer.reset(new char[kResultWrapBufferSize]);
    } catch (const std::bad_alloc&) {
        mLogger.error("%s", kNoMemory);
        shutdown();
        return false;
    }

    std::vector<std::unique_ptr<DBSystemImplWorker>> workers;
    for (Int32 i = 0; i < workerNum; ++i) {
        std::unique_ptr<DBSystemImplWorker> worker;
        try {
            worker.reset(new DBSystemImplWorker(*mResultBuffer, hostname, username, password, database, hostport,
                                                paramBufferSize, mReadTimeout, mWriteTimeout));
        } catch (const std::bad_alloc&) {
            // The worker's own tag: the allocation was its connection's and ring's.
            ConsoleLogger("DBSystemWorker").error("%s", kNoMemory);
            break;
        }
        // A failed connect or thread start ends the loop, and the unpushed worker is destroyed at
        // the end of this iteration.
        if (!worker->connect() || !worker->start()) {
            break;
        }
        workers.push_back(std::move(worker));
    }
    // For example, asking for 4 workers when the third connect fails leaves 2 workers and a false
    // result.
    const bool complete = static_cast<Int32>(workers.size()) == workerNum;
    {
        ScopedLock guard(mRequestMutex);
        // The workers are installed even when the set is incomplete, so that shutdown's swap finds
        // them and quits them.
        mWorkers.swap(workers);
    }
    if (!complete) {
        // A service with part of its workers would route requests to none.
        shutdown();
    }
    return complete;
}

bool DBSystemImpl::registerStatement(Int32 statementID, bool hasResult, const char* sqlString)
{
    if (sqlString == nullptr) {
        return false;
    }
    ScopedLock guard(mRequestMutex);
    bool accepted = !mWorkers.empty();
    for (std::unique_ptr<DBSystemImplWorker>& worker : mWorkers) {
        // The call comes before `&&`, so every worker is asked even after one refuses. A duplicate
        // id on any worker makes the result false.
        accepted = worker->registerStatement(statementID, hasResult, sqlString) && accepted;
    }
    return accepted;
}

bool DBSystemImpl::beginQuery(Int32 statementID, UInt64 customParam, DBSystemCallback callback, Int32 workerID)
{
    // On success the lock stays held for endQuery; each failure path unlocks before returning.
    mRequestMutex.lock();
    const Int32 workerNum = static_cast<Int32>(mWorkers.size());
    Int32 chosen = workerID;
    if (workerID == -1 && workerNum > 0) {
        // The counter starts at 0, so with 3 workers the automatic picks run 1, 2, 0, 1 and so on.
        // Any other workerID is used as given.
        mWorkerCounter = (mWorkerCounter + 1) % workerNum;
        chosen = mWorkerCounter;
    }
    if (chosen < 0 || chosen >= workerNum) {
        mRequestMutex.unlock();
        return false;
    }
    DBSystemImplWorker& worker = *mWorkers[static_cast<size_t>(chosen)];
    DBPacket& ring = worker.requestRing();
    if (!worker.knowsStatement(statementID) || !ring.startPack(0)) {
        mRequestMutex.unlock();
        return false;
    }
    // These fields are written in the order the worker's takeRequest reads them back.
    ring << statementID << customParam << callback;
    mCurWorker = chosen;
    mParamRefused = false;
    mRequestOwner = std::this_thread::get_id();
    // This counts at begin, so a request dropped at endQuery counts both here and as failed.
    ++mTotalQueryNum;
    return true;
}

DBPacket& DBSystemImpl::openRing()
{
    // Only a caller that broke the begin/end pairing gets here without its own request.
    assert(mCurWorker >= 0 && mRequestOwner == std::this_thread::get_id());
    return mWorkers[static_cast<size_t>(mCurWorker)]->requestRing();
}

DBPacket& DBSystemImpl::openParam(DBParamType type)
{
    DBPacket& ring = openRing();
    ring << static_cast<Int32>(type);
    return ring;
}

bool DBSystemImpl::addParamInteger(Int32 value)
{
    // Each parameter is a type code followed by its value. The write total counts only value
    // bytes, for example 4 for an Int32.
    openParam(DPT_Integer) << value;
    mTotalWriteSize += 4;
    return true;
}

bool DBSystemImpl::addParamBigInteger(Int64 value)
{
    openParam(DPT_BigInteger) << value;
    mTotalWriteSize += 8;
    return true;
}

bool DBSystemImpl::addParamFloat(float value)
{
    openParam(DPT_Float) << value;
    mTotalWriteSize += 4;
    return true;
}

bool DBSystemImpl::addParamString(const char* value)
{
    if (value == nullptr) {
        // Nothing is written, and endQuery cancels the whole frame. The caller must still call
        // endQuery to release the lock.
        mParamRefused = true;
        return false;
    }
    openParam(DPT_String).packString(value);
    mTotalWriteSize += static_cast<Int64>(strlen(value));
    return true;
}

bool DBSystemImpl::addParamBlob(const char* value, Int32 length)
{
    // A null pointer with length 0 is accepted as an empty blob.
    if (length < 0 || (value == nullptr && length > 0)) {
        mParamRefused = true;
        return false;
    }
    openParam(DPT_Blob).packBlob(value, static_cast<UInt32>(length));
    mTotalWriteSize += length;
    return true;
}

bool DBSystemImpl::endQuery()
{
    DBPacket& ring = openRing();
    DBSystemImplWorker& worker = *mWorkers[static_cast<size_t>(mCurWorker)];
    bool queued = false;
    if (mParamRefused || ring.isError()) {
        // The request would reach the worker incomplete: it goes nowhere.
        ring.cancelPack();
    } else {
        // The worker is told before stopPack makes the frame readable, and told again if
        // publishing fails. onPublished then wakes it.
        worker.onQueued();
        queued = ring.stopPack() != 0;
        if (!queued) {
            worker.onQueueFailed();
        }
    }
    if (queued) {
        worker.onPublished();
    } else {
        ++mTotalFailedQueryNum;
    }
    // The open request is cleared before unlocking, so openRing's assert catches a parameter call
    // made without a begin.
    mCurWorker = -1;
    mRequestOwner = std::thread::id();
    mRequestMutex.unlock();
    return queued;
}

void DBSystemImpl::update()
{
    // Before startup or after shutdown there is no ring, and this returns at once.
    if (!mResultBuffer) {
        return;
    }
    // A callback that calls update() again would block for ever on the ring's lock.
    assert(mUpdatingThread.load() != std::this_thread::get_id());
    mUpdatingThread.store(std::this_thread::get_id());
    DBPacket& ring = *mResultBuffer;
    for (;;) {
        // A record that wraps the ring's end is copied whole into the wrap buffer. A length of 0
        // means no complete record is waiting.
        const unsigned int length = ring.havePacket(mResultWrapBuffer.get(), kResultWrapBufferSize);
        if (length == 0) {
            break;
        }
        Int32 statementID = 0;
        UInt64 customParam = 0;
        DBSystemCallback callback = nullptr;
        Int32 isOk = 0;
        // These fields are read in the order the worker's beginResult writes them; isOk is 1 for
        // success and 0 for failure.
        ring >> statementID >> customParam >> callback >> isOk;
        if (callback != nullptr) {
            callback(isOk == 1, customParam, statementID, ring);
        }
        // Whatever the callback read, or failed to read, the record is done.
        ring.discardRead();
        mTotalReadSize += length;
    }
    mUpdatingThread.store(std::thread::id());
}

void DBSystemImpl::shutdown()
{
    std::vector<std::unique_ptr<DBSystemImplWorker>> workers;
    {
        ScopedLock guard(mRequestMutex);
        // The workers are quit only after the lock is released, so their wait for a running
        // statement never holds the request mutex.
        workers.swap(mWorkers);
        mCurWorker = -1;
        mWorkerCounter = 0;
    }
    for (std::unique_ptr<DBSystemImplWorker>& worker : workers) {
        worker->quit();
    }
    workers.clear();
    // The ring goes only after every worker has quit, since the workers write into it.
    mResultBuffer.reset();
    mResultWrapBuffer.reset();
    mTotalQueryNum = 0;
    mTotalFailedQueryNum = 0;
    mTotalReadSize = 0;
    mTotalWriteSize = 0;
}

Int64 DBSystemImpl::getCurQueryNum()
{
    // The lock keeps shutdown from swapping the worker vector out while it is being summed.
    ScopedLock guard(mRequestMutex);
    Int64 total = 0;
    for (const std::unique_ptr<DBSystemImplWorker>& worker : mWorkers) {
        total += worker->queryNum();
    }
    return total;
}

}  // namespace DB
}  // namespace Engine
