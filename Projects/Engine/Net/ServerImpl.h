#ifndef ENGINE_NET_SERVERIMPL_H
#define ENGINE_NET_SERVERIMPL_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "MultiList.h"
#include "Mutex.h"
#include "Net/Connection.h"
#include "NetServer.h"

namespace Engine {
namespace Net {

class CompressThread;
class Network;

// A packet and its frame stay within 32,767 bytes with 16 to spare; the
// service packs and the compress thread repacks frames by these limits.
const Int32 kPacketLimit = 32767;
const Int32 kPacketSlack = 16;
const Int32 kFrameHeader = 2;
static_assert(Server::kMaxPacketLength == kPacketLimit - kPacketSlack, "the published limit is the packing limit");
// Smallest inbound frame: the length field and one byte of payload.
const Int32 kMinInboundFrame = 3;
// Logged by the reader and by the compress thread alike.
const char* const kRecvInvalid = "Packet recived is invalid, close connection";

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
