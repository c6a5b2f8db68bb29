#ifndef ENGINE_NET_NETWORK_H
#define ENGINE_NET_NETWORK_H

#include <memory>
#include <vector>

#include "ConsoleLogger.h"
#include "MultiList.h"
#include "Mutex.h"
#include "Net/Connection.h"
#include "Queue.h"

namespace Engine {
namespace Net {

const Int32 MaxListen = 8;

class ListenThread;
class WorkThread;

// The connection pool, its listening sockets and socket threads. Knows
// nothing of client IDs or compression: the service above admits, fills,
// reads and closes the records.
//
// Locks: the pool mutex (mMutexNewConnections) guards the pool, the
// admission queue and the count; it is taken after the service's
// connection-list mutex and before a record's mIoMutex, which comes before
// any ring's lock.
class Network : public MultiList<Connection> {
public:
    Network(Int32 maxClient, Int32 packSize, Int32 sendSize, Int32 recvSize, Int32 logData);
    ~Network() override;

    // Called by the owner. False with 8 ports open or on a socket error.
    bool startService(UInt16 port);
    // Called by the owner before startService: the peers' IPv4 addresses (in
    // network byte order) that listen threads take; every other connection
    // is closed at once. Without this call every address is taken.
    void setAllowedAddresses(const std::vector<UInt32>& addresses);

    // Listen thread. The record's pool index, or -1 when the pool is full.
    Int32 addConnection(int s, UInt16 port) EXCLUDES(mMutexNewConnections);
    // Compress thread; also takes the record's lock. Closes the socket,
    // empties and frees the record.
    void closeConnection(Int32 index) EXCLUDES(mMutexNewConnections);

    // Compress thread (admission): registers the record's socket for input.
    bool registerInput(Int32 index);
    // Compress or application thread: asks for a writability event; takes
    // the record's lock.
    void startSendPacket(Connection& connection);

    // Compress thread (admission): the queue of accepted records, under the
    // pool mutex.
    Queue<int>& getNewConnections() REQUIRES(mMutexNewConnections) { return *mNewConnections; }
    void lockNewConnections() ACQUIRE(mMutexNewConnections) { mMutexNewConnections.lock(); }
    void unlockNewConnections() RELEASE(mMutexNewConnections) { mMutexNewConnections.unlock(); }

    // Called by the owner: stops the listen threads, closes their sockets,
    // then stops the work thread.
    void shutdown();

    Int32 maxClient() const { return mMaxClient; }
    int epollHandle() const { return mEpollHandle; }

    static UInt64 eventData(Int32 index, UInt32 generation)
    {
        return (static_cast<UInt64>(generation) << 32) | static_cast<UInt32>(index);
    }

private:
    friend class WorkThread;
    friend class ListenThread;

    void createRings(Connection& connection);
    // Input and writability, so that the rest of the send ring goes out on
    // the next writability event.
    void awaitWritable(Connection& connection) REQUIRES(connection.mIoMutex);

    Mutex mMutexNewConnections;
    std::unique_ptr<WorkThread> mWorkThread;
    Int32 mMaxClient;
    Int32 mConnectedClient GUARDED_BY(mMutexNewConnections);
    Int32 mPackSize;
    Int32 mSendSize;
    Int32 mRecvSize;
    int mEpollHandle;
    Connection mListenConnections[MaxListen];
    Int32 mListenCount;
    std::unique_ptr<ListenThread> mListenThreads[MaxListen];
    std::unique_ptr<Queue<int>> mNewConnections PT_GUARDED_BY(mMutexNewConnections);
    ConsoleLogger mConsole;
    // Written before the listen threads start, only read by them after.
    bool mAllowAnyAddress;
    std::vector<UInt32> mAllowedAddresses;
};

}  // namespace Net
}  // namespace Engine

#endif
