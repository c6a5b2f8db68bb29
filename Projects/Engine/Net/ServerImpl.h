#ifndef ENGINE_NET_SERVERIMPL_H
#define ENGINE_NET_SERVERIMPL_H

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Compress.h"
#include "ConsoleLogger.h"
#include "MultiList.h"
#include "Mutex.h"
#include "Net/Network.h"
#include "NetServer.h"
#include "Thread.h"
#include "Timer.h"

namespace Engine {
namespace Net {

class ServerImpl;

// Admits accepted connections, compresses every outgoing frame with the
// connection's own coder, closes connections and raises all callbacks,
// always with no service lock held.
class CompressThread : public Thread {
public:
    static const Int32 MaxCompressors = 10000;

    CompressThread(ServerImpl* server, Network* network, Int32 maxClient, bool useCompress);
    ~CompressThread() override;
    void run() override;

private:
    friend class ServerImpl;

    // Each step below runs on this thread alone (run() records it): the
    // coders, the buffers and the admission and closing order rely on it.
    Int32 createConnect();
    void closeConnection(Int32 slot, bool pause);
    // Moves the complete frames of one connection's pack ring into its send
    // ring as compressed frames, as far as the send ring has room.
    void packCompress(Connection& connection, Int32 slot);
    bool onOwnThread() const { return mOwner == std::this_thread::get_id(); }

    ServerImpl* mServer;
    Network* mNetwork;
    Int32 mMaxClient;
    bool mUseCompress;
    std::vector<std::unique_ptr<Compress>> mCompress;
    std::unique_ptr<char[]> mCompressedBuffer;
    std::unique_ptr<char[]> mUnCompressedBuffer;
    Timer mTimer;
    // Written by run() on its own thread before any step; only compared there.
    std::thread::id mOwner;
};

// The service object behind Engine::Net::Server.
//
// Locks, in order: the application's own, mMutexConnectionList (service
// slots, their pool records and both ID maps; held for the whole of each
// application call, so a record cannot be closed under it), the pool mutex,
// a record's I/O lock, a ring's lock.
class ServerImpl {
public:
    static const Int32 ReceiveBufferSize = 262143;
    static const Int32 CompressedBufferSize = 65535;

    ServerImpl(Int32 maxClient, Int32 maxPackSize, Int32 maxSendSize, Int32 maxRecvSize, bool logData,
               bool useCompress);
    ~ServerImpl();

    ServerImpl(const ServerImpl&) = delete;
    ServerImpl& operator=(const ServerImpl&) = delete;

    // Application threads. setAllowedAddresses and setLoginTimeout are called
    // before startService; the others take mMutexConnectionList.
    void setCallback(void* param, ServerCallback callback) EXCLUDES(mMutexConnectionList);
    bool setAllowedAddresses(const std::vector<std::string>& addresses);
    void setLoginTimeout(UInt32 ms) { mLoginTimeoutMs = ms; }
    Int32 setLoggedIn(Int32 clientID) EXCLUDES(mMutexConnectionList);
    bool startService(UInt16 port);
    void* recvData(Int32 clientID, Int32& length) EXCLUDES(mMutexConnectionList);
    Int32 sendDataDirect(Int32 clientID, const void* data, Int32 length) EXCLUDES(mMutexConnectionList);
    Int32 shutdownClient(Int32 clientID) EXCLUDES(mMutexConnectionList);

    // Advances an ID counter and returns the new ID: the count goes on from
    // the largest Int32 to the smallest, and -1 is replaced by 0.
    static Int32 nextClientID(Int32& counter);

private:
    friend class CompressThread;

    // The pool record of a client, or null.
    Connection* findConnection(Int32 clientID) REQUIRES(mMutexConnectionList);
    void markClosing(Connection& connection) REQUIRES(mMutexConnectionList) { connection.mStatus.store(CS_Close); }
    // Compress thread: calls the callback with no service lock held.
    void raise(Int32 clientID, Int32 event) EXCLUDES(mMutexConnectionList);

    Int32 mMaxClient;
    std::unique_ptr<CompressThread> mCompressThread;
    std::unique_ptr<char[]> mDecompressBuffer;
    bool mUseCompress;
    Mutex mMutexConnectionList;
    void* mCallbackParam GUARDED_BY(mMutexConnectionList);
    ServerCallback mCallback GUARDED_BY(mMutexConnectionList);
    MultiList<int> mConnectionList GUARDED_BY(mMutexConnectionList);
    std::unique_ptr<Network> mNetwork;
    std::unique_ptr<ConsoleLogger> mConsole;
    std::map<Int32, Int32> mIDConvertor GUARDED_BY(mMutexConnectionList);
    std::map<Int32, Int32> mIDConvertorByRealID GUARDED_BY(mMutexConnectionList);
    Int32 mIDCounter GUARDED_BY(mMutexConnectionList);
    // Set before the service starts, read by the compress thread after.
    UInt32 mLoginTimeoutMs;
    bool mAddressesListed;
    // Per service slot: the steady-clock millisecond by which the connection
    // must have logged in; 0 when it has (or there is no deadline).
    std::vector<UInt64> mLoginDeadlines GUARDED_BY(mMutexConnectionList);
};

}  // namespace Net
}  // namespace Engine

#endif
