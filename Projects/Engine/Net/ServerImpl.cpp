/*
 * Turns the Network pool into a client-ID service for application threads. An application call
 * takes mMutexConnectionList, maps the client ID through mIDConvertor to a service slot and then
 * to a pool record. It then works on that record's rings: reading one inbound packet into the
 * shared decompress buffer, packing one outbound frame, or marking the record closing. Closing is
 * only ever a status flag here; the compress thread, which this object owns and starts, does the
 * actual close and raises the callback events.
 */
#include "Net/ServerImpl.h"

#include <arpa/inet.h>

#include <cstring>

#include "Net/CompressThread.h"
#include "Net/Network.h"
#include "ScopedLock.h"

namespace Engine {
namespace Net {

namespace {

const char* const kTag = "Network";
const char* const kMaxClientExceeded = "Max client exceeded.";
const char* const kTooLarge = "Too large(%d bytes) data to pack.";
const char* const kPackBufferFull = "PackBuffer full, force send data...";
const char* const kStopPackFailed = "Stop packing data for packbuffer failed, close connection.";
const char* const kStartPackFailed = "Start packing data for packbuffer failed, close connection.";
const char* const kRecvTooLarge = "Packet recived is too large, close connection";
const char* const kClearReadFailed = "Clear data read failed, close connection";
const char* const kAnyAddress = "No address list for port %u: connections are taken from any address.";

}  // namespace

// mMaxClient is clamped to at least 1, but Network receives the raw maxClient. mLoginDeadlines is
// sized from mMaxClient, which works only because mMaxClient is declared first and so is
// initialized first.
ServerImpl::ServerImpl(Int32 maxClient, Int32 maxPackSize, Int32 maxSendSize, Int32 maxRecvSize, bool logData,
                       bool useCompress)
    : mMaxClient(maxClient > 0 ? maxClient : 1), mDecompressBuffer(new char[ReceiveBufferSize]),
      mUseCompress(useCompress), mCallbackParam(nullptr), mCallback(nullptr),
      mConnectionList(maxClient > 0 ? maxClient : 1, 1),
      mNetwork(new Network(maxClient, maxPackSize, maxSendSize, maxRecvSize, logData ? 1 : 0)),
      mConsole(new ConsoleLogger(kTag)), mIDCounter(0), mLoginTimeoutMs(0), mAddressesListed(false),
      mLoginDeadlines(static_cast<size_t>(mMaxClient), 0)
{
    // Too many clients is only logged; construction goes on with the requested count.
    if (mMaxClient > CompressThread::MaxCompressors - 1) {
        mConsole->error("%s", kMaxClientExceeded);
    }
    mCompressThread.reset(new CompressThread(this, mNetwork.get(), mMaxClient, mUseCompress));
}

// The order matters: the compress thread still closes records through mNetwork, so the pool and
// its socket threads must outlive it.
ServerImpl::~ServerImpl()
{
    // The compress thread closes every connection on its way out; the
    // socket threads stop after it.
    mCompressThread.reset();
    mNetwork.reset();
}

Int32 ServerImpl::nextClientID(Int32& counter)
{
    // The increment is done in unsigned arithmetic so it wraps without overflow: 2147483647
    // becomes -2147483648. From -2 the next value is -1, which is returned as 0, so -1 never comes
    // back as an ID.
    counter = static_cast<Int32>(static_cast<UInt32>(counter) + 1u);
    if (counter == -1) {
        counter = 0;
    }
    return counter;
}

void ServerImpl::setCallback(void* param, ServerCallback callback)
{
    ScopedLock lock(mMutexConnectionList);
    mCallbackParam = param;
    mCallback = callback;
}

// One unparsable address rejects the whole list, and nothing is passed to the pool in that case.
bool ServerImpl::setAllowedAddresses(const std::vector<std::string>& addresses)
{
    std::vector<UInt32> allowed;
    for (const std::string& text : addresses) {
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
            return false;
        }
        allowed.push_back(address.s_addr);
    }
    mNetwork->setAllowedAddresses(allowed);
    mAddressesListed = true;
    return true;
}

// it->second is the service slot, which indexes mLoginDeadlines directly. A zero deadline means no
// login timeout applies.
Int32 ServerImpl::setLoggedIn(Int32 clientID)
{
    ScopedLock lock(mMutexConnectionList);
    auto it = mIDConvertor.find(clientID);
    if (it == mIDConvertor.end()) {
        return -1;
    }
    mLoginDeadlines[static_cast<size_t>(it->second)] = 0;
    return 0;
}

// With no address list set, only a warning is logged. A second port reuses the compress thread
// that is already running.
bool ServerImpl::startService(UInt16 port)
{
    if (!mAddressesListed) {
        mConsole->error(kAnyAddress, static_cast<unsigned>(port));
    }
    if (!mNetwork->startService(port)) {
        return false;
    }
    return mCompressThread->isRunning() || mCompressThread->start();
}

// There are two lookups: client ID to service slot in mIDConvertor, then slot to pool index in
// mConnectionList. A slot that is no longer in use counts as not found.
Connection* ServerImpl::findConnection(Int32 clientID)
{
    auto it = mIDConvertor.find(clientID);
    if (it == mIDConvertor.end() || !mConnectionList.isUsed(it->second)) {
        return nullptr;
    }
    return &(*mNetwork)[mConnectionList[it->second]];
}

// The returned pointer is the single shared mDecompressBuffer. It stays valid only until the next
// recvData call for any client. A null result with length 0 means there is no complete packet yet.
void* ServerImpl::recvData(Int32 clientID, Int32& length)
{
    ScopedLock lock(mMutexConnectionList);
    Connection* connection = findConnection(clientID);
    if (connection == nullptr || connection->isClosing()) {
        return nullptr;
    }
    length = 0;
    NetPacket& ring = *connection->mRecvBuffer;
    unsigned short announced = 0;
    // This check runs before havePacket, so a frame that can never complete closes the connection
    // instead of stalling the read forever.
    if (ring.peekLength(announced) && announced < kMinInboundFrame) {
        // A length field below 3 can never be consumed; the connection is
        // out of step for good.
        mConsole->error("%s", kRecvInvalid);
        markClosing(*connection);
        return nullptr;
    }
    if (ring.havePacket(mDecompressBuffer.get(), ReceiveBufferSize) == 0) {
        return nullptr;
    }
    Int32 n = 0;
    char* payload = ring.readData(n);
    // Any n above 262143, zero or negative, or a null payload closes the connection. stopRead is
    // still called to release the ring.
    if (payload == nullptr || n >= ReceiveBufferSize + 1 || n <= 0) {
        mConsole->error("%s", payload != nullptr && n > 0 ? kRecvTooLarge : kRecvInvalid);
        markClosing(*connection);
        ring.stopRead();
        return nullptr;
    }
    // readData may return a pointer into the ring itself. The bytes are copied so that the
    // caller's data survives stopRead.
    if (payload != mDecompressBuffer.get()) {
        memcpy(mDecompressBuffer.get(), payload, static_cast<size_t>(n));
    }
    // If stopRead fails, the connection is marked closing, but the packet already read is still
    // handed back.
    if (!ring.stopRead()) {
        mConsole->error("%s", kClearReadFailed);
        markClosing(*connection);
    }
    length = n;
    return mDecompressBuffer.get();
}

// The checks run in a fixed order. An unknown ID gives -1 first; a zero length then gives 0, even
// on a closing connection. Returns 0 once the frame is queued.
Int32 ServerImpl::sendDataDirect(Int32 clientID, const void* data, Int32 length)
{
    ScopedLock lock(mMutexConnectionList);
    Connection* connection = findConnection(clientID);
    if (connection == nullptr) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    if (length < 0 || data == nullptr) {
        return -1;
    }
    if (length > Server::kMaxPacketLength) {
        mConsole->error(kTooLarge, length);
        return -1;
    }
    if (connection->isClosing()) {
        return -1;
    }
    // Each call publishes its own frame, so the open packet never holds
    // payload when the next call starts: the forced send has nothing to do.
    if (length + kFrameHeader + kPacketSlack > kPacketLimit) {
        mConsole->error("%s", kPackBufferFull);
    }
    // With compression on, the frame goes to the pack ring for the compress thread to repack.
    // Otherwise it goes straight to the send ring and a send is requested.
    NetPacket& ring = mUseCompress ? *connection->mPackBuffer : *connection->mSendBuffer;
    if (!ring.startPack(kPacketSlack)) {
        mConsole->error("%s", kStartPackFailed);
        markClosing(*connection);
        return -1;
    }
    ring.packData(data, length);
    if (ring.stopPack() == 0) {
        mConsole->error("%s", kStopPackFailed);
        markClosing(*connection);
        return -1;
    }
    if (!mUseCompress) {
        mNetwork->startSendPacket(*connection);
    }
    return 0;
}

// Only marks the record; the compress thread closes it later. Gives -1 when the ID is unknown or
// the record is already closing.
Int32 ServerImpl::shutdownClient(Int32 clientID)
{
    ScopedLock lock(mMutexConnectionList);
    Connection* connection = findConnection(clientID);
    if (connection == nullptr || connection->isClosing()) {
        return -1;
    }
    markClosing(*connection);
    return 0;
}

// The callback and its parameter are copied under the lock, and the call is made after the lock is
// released. This lets the callback call recvData, sendDataDirect or shutdownClient, which take the
// same lock.
void ServerImpl::raise(Int32 clientID, Int32 event)
{
    ServerCallback callback;
    void* param;
    {
        ScopedLock lock(mMutexConnectionList);
        callback = mCallback;
        param = mCallbackParam;
    }
    if (callback != nullptr) {
        callback(param, clientID, event);
    }
}

}  // namespace Net
}  // namespace Engine
