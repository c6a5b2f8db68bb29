#ifndef ENGINE_DBSYSTEM_H
#define ENGINE_DBSYSTEM_H

#include <memory>

#include "Packet.h"
#include "ThreadSafety.h"
#include "Types.h"

namespace Engine {
namespace DB {

class DBSystemImpl;

// Called back with a finished request: isOk, the caller's own value, the
// statement ID, and the result record positioned just after its header.
// On success the record holds, for a statement registered with results, per
// result set: an Int32 row count, then each row's cells in column order
// (Int32, Int64, float, string or blob by column type; NULL reads as 0, the
// empty text or the empty blob); then Int32 -1. For a statement registered
// without results it holds Int32 0 and Int32 -1. On failure it holds nothing.
typedef void (*DBSystemCallback)(bool isOk, UInt64 customParam, Int32 statementID, DBPacket& result);

// Runs registered SQL statements on worker threads, each with a database
// connection of its own, and hands every result back through a callback on
// the thread that calls update().
//
// Threads and locks:
// - startup, registerStatement and shutdown: the owner's thread, while no
//   other thread is inside the service (registerStatement may run while the
//   workers are running).
// - beginQuery .. addParam* .. endQuery: any thread. A successful beginQuery
//   takes the service's request lock and the chosen worker's request-ring
//   lock; both stay held by that thread until its endQuery, so requests from
//   several threads are written one at a time, each whole. The compiler checks
//   the pairing: the service itself is the capability that an open request
//   holds.
// - update: one polling thread at a time. Each callback runs on that thread
//   while the result ring's lock is held: a callback may begin and end new
//   requests, but must not call update() (the lock is not recursive), and a
//   slow callback holds up the workers' next results.
// - Each worker thread reads its own request ring and writes the shared
//   result ring, holding that ring's lock while it writes one whole result.
// Lock order: the result ring (update), then the request lock, then a worker's
// request ring.
//
// A worker whose database link is lost keeps its queued requests, reconnects
// every 100 ms and then runs each of them once; a request is answered by
// exactly one callback unless the service is shut down first (requests still
// queued then are dropped without a callback).
class CAPABILITY("database request") DBSystem {
public:
    DBSystem();
    // Shuts the service down.
    ~DBSystem();

    DBSystem(const DBSystem&) = delete;
    DBSystem& operator=(const DBSystem&) = delete;

    // Connects workerNum workers and starts each as it connects; request
    // rings of paramBufferSize bytes, one result ring of resultBufferSize
    // bytes, all growing as needed. False (nothing left running) when a
    // connection or an allocation fails. A started service is shut down first.
    bool startup(Int32 workerNum, const char* hostname, const char* username, const char* password,
                 const char* database, Int32 hostport, Int32 paramBufferSize, Int32 resultBufferSize) EXCLUDES(this);
    // Read and write time-outs of every worker's links (Database::
    // setLinkTimeouts), for the connections of the next startup. A worker
    // whose statement is cut by one reports it failed and reconnects.
    void setLinkTimeouts(Int32 readSeconds, Int32 writeSeconds) EXCLUDES(this);

    // Records the statement text under the ID in every worker; each request
    // prepares it anew. False when a worker already has the ID (the first text
    // stays) or the service is not started.
    bool registerStatement(Int32 statementID, bool hasResult, const char* sqlString) EXCLUDES(this);

    // Opens a request on worker workerID, or on the next worker in turn for
    // -1. False (nothing held) for a worker out of range or a statement ID
    // the worker does not know. On true the caller holds the request until
    // endQuery().
    bool beginQuery(Int32 statementID, UInt64 customParam, DBSystemCallback callback, Int32 workerID) TRY_ACQUIRE(true);

    // One parameter each, in placeholder order, inside an open request. A
    // null text, a negative blob length or null blob bytes with a length
    // refuse the parameter (false) and make endQuery() fail.
    bool addParamInteger(Int32 value) REQUIRES(this);
    bool addParamBigInteger(Int64 value) REQUIRES(this);
    bool addParamFloat(float value) REQUIRES(this);
    bool addParamString(const char* value) REQUIRES(this);
    bool addParamBlob(const char* value, Int32 length) REQUIRES(this);

    // Queues the open request for its worker and releases it. False (the
    // request is dropped and counted as failed) when a parameter was refused
    // or the request ring could not hold it.
    bool endQuery() RELEASE();

    // Runs the callback of every finished request, oldest first. Not called
    // inside an open request: a callback that begins one would wait for the
    // caller's own lock.
    void update() EXCLUDES(this);

    // Ends every worker (each finishes the requests it can run first), then
    // drops the result ring with any results not yet delivered.
    void shutdown() EXCLUDES(this);

    // Statistics, any thread.
    Int64 getTotalQueryNum() const;
    Int64 getTotalFailedQueryNum() const;
    Int64 getTotalReadSize() const;
    Int64 getTotalWriteSize() const;
    // Requests queued and not yet processed, over all workers; takes the
    // request lock.
    Int64 getCurQueryNum() const EXCLUDES(this);

private:
    std::unique_ptr<DBSystemImpl> mImpl;
};

}  // namespace DB
}  // namespace Engine

#endif
