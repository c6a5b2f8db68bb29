#ifndef ENGINE_DB_DBSYSTEMIMPL_H
#define ENGINE_DB_DBSYSTEMIMPL_H

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ConsoleLogger.h"
#include "DBSystem.h"
#include "Database/DBSystemImplWorker.h"
#include "Mutex.h"

namespace Engine {
namespace DB {

// The service behind DBSystem; the threads and locks are those of DBSystem.
// mRequestMutex is held from a successful beginQuery to its endQuery and
// guards the workers and the open request. Lock order: the result ring's
// lock (held by update while a callback runs), then mRequestMutex, then the
// open request's ring, then a worker's own mutexes.
class DBSystemImpl {
public:
    DBSystemImpl();
    ~DBSystemImpl();

    DBSystemImpl(const DBSystemImpl&) = delete;
    DBSystemImpl& operator=(const DBSystemImpl&) = delete;

    void setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds);
    bool startup(Int32 workerNum, const char* hostname, const char* username, const char* password,
                 const char* database, Int32 hostport, Int32 paramBufferSize, Int32 resultBufferSize)
        EXCLUDES(mRequestMutex);
    bool registerStatement(Int32 statementID, bool hasResult, const char* sqlString) EXCLUDES(mRequestMutex);

    bool beginQuery(Int32 statementID, UInt64 customParam, DBSystemCallback callback, Int32 workerID)
        TRY_ACQUIRE(true, mRequestMutex);
    bool addParamInteger(Int32 value) REQUIRES(mRequestMutex);
    bool addParamBigInteger(Int64 value) REQUIRES(mRequestMutex);
    bool addParamFloat(float value) REQUIRES(mRequestMutex);
    bool addParamString(const char* value) REQUIRES(mRequestMutex);
    bool addParamBlob(const char* value, Int32 length) REQUIRES(mRequestMutex);
    bool endQuery() RELEASE(mRequestMutex);

    void update();
    void shutdown() EXCLUDES(mRequestMutex);

    Int64 getTotalQueryNum() const { return mTotalQueryNum.load(); }
    Int64 getTotalFailedQueryNum() const { return mTotalFailedQueryNum.load(); }
    Int64 getTotalReadSize() const { return mTotalReadSize.load(); }
    Int64 getTotalWriteSize() const { return mTotalWriteSize.load(); }
    Int64 getCurQueryNum() EXCLUDES(mRequestMutex);

    // The largest value a result record carries (a string cell with its NUL,
    // or a blob cell), and update()'s buffer for reads that wrap the result
    // ring's end, which must hold it.
    static constexpr Int32 kCellBufferSize = 2 * 1024 * 1024;
    static constexpr Int32 kResultWrapBufferSize = 3 * 1024 * 1024;
    static_assert(kResultWrapBufferSize >= kCellBufferSize, "a wrapped cell must fit update()'s buffer");

private:
    DBPacket& openRing() REQUIRES(mRequestMutex);
    // The open request's ring, after the parameter's type code.
    DBPacket& openParam(DBParamType type) REQUIRES(mRequestMutex);

    Int32 mReadTimeout;
    Int32 mWriteTimeout;
    Mutex mRequestMutex;
    std::vector<std::unique_ptr<DBSystemImplWorker>> mWorkers GUARDED_BY(mRequestMutex);
    Int32 mCurWorker GUARDED_BY(mRequestMutex);
    Int32 mWorkerCounter GUARDED_BY(mRequestMutex);
    // A parameter of the open request was refused: endQuery drops it.
    bool mParamRefused GUARDED_BY(mRequestMutex);
    // The thread that holds the open request, for the checks of a bug.
    std::thread::id mRequestOwner GUARDED_BY(mRequestMutex);

    std::atomic<Int64> mTotalQueryNum;
    std::atomic<Int64> mTotalFailedQueryNum;
    std::atomic<Int64> mTotalReadSize;
    std::atomic<Int64> mTotalWriteSize;

    // Made by startup and dropped by shutdown on the owner's thread; used in
    // between by the workers (writers) and update() (the one reader) under
    // the ring's own lock.
    std::unique_ptr<DBPacket> mResultBuffer;
    std::unique_ptr<char[]> mResultWrapBuffer;
    // The thread inside update(), to catch a callback that calls it again.
    std::atomic<std::thread::id> mUpdatingThread;

    ConsoleLogger mLogger;
};

}  // namespace DB
}  // namespace Engine

#endif
