#include "Net/ServerImpl.h"

#include <arpa/inet.h>

#include <cassert>
#include <chrono>
#include <cstring>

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
const char* const kRecvInvalid = "Packet recived is invalid, close connection";
const char* const kRecvTooLarge = "Packet recived is too large, close connection";
const char* const kClearReadFailed = "Clear data read failed, close connection";
const char* const kNoCompressObject = "No more compress object.";
const char* const kClosedBeforeCallback = "Connection closed before callback.";
const char* const kPacketSizeError = "Packet size (%d bytes) error.";
const char* const kCompressError = "Compress error, close connection.";
const char* const kSendStartFailed = "Sendbuffer start packing failed, close connection.";
const char* const kSendStopFailed = "Sendbuffer stop packing failed, close connection.";
const char* const kNewConnection = "New connection: %d";
const char* const kCloseConnection = "Close connection: %d";
const char* const kAnyAddress = "No address list for port %u: connections are taken from any address.";
const char* const kNoLogin = "Connection %d did not log in within %u ms, close connection.";

UInt64 steadyMs()
{
    return static_cast<UInt64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A packet and its frame stay within 32,767 bytes with 16 to spare.
const Int32 kPacketLimit = 32767;
const Int32 kPacketSlack = 16;
const Int32 kFrameHeader = 2;
static_assert(Server::kMaxPacketLength == kPacketLimit - kPacketSlack, "the published limit is the packing limit");
// Smallest inbound frame: the length field and one byte of payload.
const Int32 kMinInboundFrame = 3;
// A pass spends at most this long closing connections.
const UInt64 kCloseBudgetMs = 999;

}  // namespace

// ---------------------------------------------------------------- ServerImpl

ServerImpl::ServerImpl(Int32 maxClient, Int32 maxPackSize, Int32 maxSendSize, Int32 maxRecvSize, bool logData,
                       bool useCompress)
    : mMaxClient(maxClient > 0 ? maxClient : 1), mDecompressBuffer(new char[ReceiveBufferSize]),
      mUseCompress(useCompress), mCallbackParam(nullptr), mCallback(nullptr),
      mConnectionList(maxClient > 0 ? maxClient : 1, 1),
      mNetwork(new Network(maxClient, maxPackSize, maxSendSize, maxRecvSize, logData ? 1 : 0)),
      mConsole(new ConsoleLogger(kTag)), mIDCounter(0), mLoginTimeoutMs(0), mAddressesListed(false),
      mLoginDeadlines(static_cast<size_t>(mMaxClient), 0)
{
    if (mMaxClient > CompressThread::MaxCompressors - 1) {
        mConsole->error("%s", kMaxClientExceeded);
    }
    mCompressThread.reset(new CompressThread(this, mNetwork.get(), mMaxClient, mUseCompress));
}

ServerImpl::~ServerImpl()
{
    // The compress thread closes every connection on its way out; the
    // socket threads stop after it.
    mCompressThread.reset();
    mNetwork.reset();
}

Int32 ServerImpl::nextClientID(Int32& counter)
{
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

Connection* ServerImpl::findConnection(Int32 clientID)
{
    auto it = mIDConvertor.find(clientID);
    if (it == mIDConvertor.end() || !mConnectionList.isUsed(it->second)) {
        return nullptr;
    }
    return &(*mNetwork)[mConnectionList[it->second]];
}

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
    if (payload == nullptr || n >= ReceiveBufferSize + 1 || n <= 0) {
        mConsole->error("%s", payload != nullptr && n > 0 ? kRecvTooLarge : kRecvInvalid);
        markClosing(*connection);
        ring.stopRead();
        return nullptr;
    }
    if (payload != mDecompressBuffer.get()) {
        memcpy(mDecompressBuffer.get(), payload, static_cast<size_t>(n));
    }
    if (!ring.stopRead()) {
        mConsole->error("%s", kClearReadFailed);
        markClosing(*connection);
    }
    length = n;
    return mDecompressBuffer.get();
}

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

// ---------------------------------------------------------------- CompressThread

CompressThread::CompressThread(ServerImpl* server, Network* network, Int32 maxClient, bool useCompress)
    : mServer(server), mNetwork(network), mMaxClient(maxClient), mUseCompress(useCompress),
      mCompressedBuffer(new char[ServerImpl::CompressedBufferSize]),
      mUnCompressedBuffer(new char[ServerImpl::ReceiveBufferSize])
{
    if (mUseCompress) {
        mCompress.resize(MaxCompressors);
    }
}

CompressThread::~CompressThread()
{
    stop();
}

void CompressThread::run()
{
    mOwner = std::this_thread::get_id();
    ServerImpl& server = *mServer;
    while (!isStop()) {
        while (createConnect() == 0) {
        }
        UInt64 closingMs = 0;
        Int32 slot;
        {
            ScopedLock lock(server.mMutexConnectionList);
            slot = server.mConnectionList.first(0);
        }
        const UInt64 now = server.mLoginTimeoutMs != 0 ? steadyMs() : 0;
        while (slot >= 0 && !isStop()) {
            Int32 next;
            Connection* connection;
            bool loginLate = false;
            {
                ScopedLock lock(server.mMutexConnectionList);
                next = server.mConnectionList.next(slot);
                connection = &(*mNetwork)[server.mConnectionList[slot]];
                UInt64& deadline = server.mLoginDeadlines[static_cast<size_t>(slot)];
                if (deadline != 0 && now >= deadline) {
                    deadline = 0;
                    loginLate = true;
                }
            }
            if (loginLate && !connection->isClosing()) {
                server.mConsole->error(kNoLogin, slot, static_cast<unsigned>(server.mLoginTimeoutMs));
                connection->mStatus.store(CS_Close);
            }
            // The application may drop frames from this ring at any moment:
            // look under the ring's lock, at one position of its head. The
            // peer's close is read first, so that the look includes every
            // byte received before it.
            bool peerClosed = connection->mPeerClosed.load();
            NetPacket& inbound = *connection->mRecvBuffer;
            unsigned short announced = 0;
            Int32 stored = 0;
            bool headerStored = inbound.peekFrame(announced, stored);
            if (!connection->isClosing() && headerStored && announced < kMinInboundFrame) {
                server.mConsole->error("%s", kRecvInvalid);
                connection->mStatus.store(CS_Close);
            }
            // The peer is gone: close once no complete frame is left for the
            // application.
            if (peerClosed && !connection->isClosing() && (!headerStored || announced > stored)) {
                connection->mStatus.store(CS_Close);
            }
            int status = connection->mStatus.load();
            if (status == CS_Close) {
                if (closingMs <= kCloseBudgetMs) {
                    UInt64 start = mTimer.now();
                    closeConnection(slot, true);
                    closingMs += mTimer.now() - start;
                }
            } else if (status == CS_Idle && mUseCompress) {
                packCompress(*connection, slot);
            }
            slot = next;
        }
        mTimer.sleep(1);
    }
    // On the way out every connection left is closed, without the pause,
    // so that the owner's stop does not run out of time.
    for (;;) {
        Int32 slot;
        {
            ScopedLock lock(server.mMutexConnectionList);
            slot = server.mConnectionList.first(0);
        }
        if (slot < 0) {
            break;
        }
        closeConnection(slot, false);
    }
}

Int32 CompressThread::createConnect()
{
    assert(onOwnThread());
    ServerImpl& server = *mServer;
    Int32 index;
    mNetwork->lockNewConnections();
    if (mNetwork->getNewConnections().size() == 0) {
        mNetwork->unlockNewConnections();
        return -1;
    }
    index = mNetwork->getNewConnections().get();
    mNetwork->unlockNewConnections();

    Connection& connection = (*mNetwork)[index];
    Int32 slot;
    {
        ScopedLock lock(server.mMutexConnectionList);
        slot = server.mConnectionList.create(0, false);
        if (slot < 0 || slot >= mMaxClient || (mUseCompress && slot >= MaxCompressors)) {
            server.mConsole->error("%s", kNoCompressObject);
            server.mConnectionList.remove(slot);
            mNetwork->closeConnection(index);
            return -1;
        }
        if (connection.isClosing()) {
            server.mConsole->error("%s", kClosedBeforeCallback);
            mNetwork->closeConnection(index);
            server.mConnectionList.remove(slot);
            return -1;
        }
        server.mConnectionList[slot] = index;
        server.mLoginDeadlines[static_cast<size_t>(slot)] =
            server.mLoginTimeoutMs != 0 ? steadyMs() + server.mLoginTimeoutMs : 0;
    }
    // Every connection starts with a fresh dictionary.
    if (mUseCompress) {
        mCompress[static_cast<size_t>(slot)].reset(new Compress());
    }
    // The pool emptied the record's rings and made it idle when it took the
    // socket; nothing reaches them before the socket is registered and the
    // client has an ID.
    server.mConsole->log(kNewConnection, slot);
    if (!mNetwork->registerInput(index)) {
        connection.mStatus.store(CS_Close);
    }

    Int32 clientID = -1;
    {
        ScopedLock lock(server.mMutexConnectionList);
        if (server.mCallback != nullptr) {
            clientID = ServerImpl::nextClientID(server.mIDCounter);
            server.mIDConvertor[clientID] = slot;
            server.mIDConvertorByRealID[slot] = clientID;
        }
    }
    if (clientID != -1) {
        server.raise(clientID, SE_Connected);
    }
    return 0;
}

void CompressThread::closeConnection(Int32 slot, bool pause)
{
    assert(onOwnThread());
    // Slots come from the service's own list.
    assert(slot >= 0 && slot < mMaxClient);
    ServerImpl& server = *mServer;
    if (slot < 0 || slot >= mMaxClient) {
        return;
    }
    Int32 clientID = -1;
    bool hasID = false;
    {
        ScopedLock lock(server.mMutexConnectionList);
        if (!server.mConnectionList.isUsed(slot)) {
            return;
        }
        mNetwork->closeConnection(server.mConnectionList[slot]);
        server.mConnectionList.remove(slot);
        // The ID stops resolving at once, so no call can reach the record's
        // next connection through it; it is forgotten after the callback.
        auto it = server.mIDConvertorByRealID.find(slot);
        if (it != server.mIDConvertorByRealID.end()) {
            clientID = it->second;
            hasID = true;
            server.mIDConvertor.erase(clientID);
        }
    }
    server.mConsole->log(kCloseConnection, slot);
    if (hasID) {
        server.raise(clientID, SE_Disconnected);
        ScopedLock lock(server.mMutexConnectionList);
        server.mIDConvertorByRealID.erase(slot);
    }
    if (pause) {
        mTimer.sleep(2);
    }
}

void CompressThread::packCompress(Connection& connection, Int32 slot)
{
    assert(onOwnThread());
    // Admission gave the slot its coder.
    assert(mCompress[static_cast<size_t>(slot)]);
    ServerImpl& server = *mServer;
    NetPacket& pack = *connection.mPackBuffer;
    NetPacket& out = *connection.mSendBuffer;
    Compress& coder = *mCompress[static_cast<size_t>(slot)];
    bool wrote = false;
    while (!connection.isClosing()) {
        Int32 stored = pack.usedSize();
        if (stored < kFrameHeader) {
            break;
        }
        unsigned short length = 0;
        pack.copyData(0, &length, kFrameHeader);
        if (length < kFrameHeader || length > stored) {
            server.mConsole->error(kPacketSizeError, static_cast<int>(length));
            connection.mStatus.store(CS_Close);
            break;
        }
        if (length > kFrameHeader) {
            Int32 payloadSize = length - kFrameHeader;
            // Leave the frame in the pack ring until the send ring can take
            // its worst case: the pack ring is the connection's buffer, and
            // its cap is what disconnects a game server that stops reading.
            if (out.freeSize() <= Compress::maxCompressedSize(payloadSize) + kFrameHeader + kPacketSlack) {
                break;
            }
            Int32 view = 0;
            const char* frame = pack.getData(view);
            if (view < length) {
                // The frame wraps the end of the ring: put it together.
                pack.copyData(0, mUnCompressedBuffer.get(), length);
                frame = mUnCompressedBuffer.get();
            }
            Int32 n = coder.compress(frame + kFrameHeader, payloadSize, mCompressedBuffer.get(),
                                     ServerImpl::CompressedBufferSize);
            if (n <= 0) {
                server.mConsole->error("%s", kCompressError);
                connection.mStatus.store(CS_Close);
                break;
            }
            if (!out.startPack(kPacketSlack)) {
                server.mConsole->error("%s", kSendStartFailed);
                connection.mStatus.store(CS_Close);
                break;
            }
            out.packData(mCompressedBuffer.get(), n);
            if (out.stopPack() == 0) {
                server.mConsole->error("%s", kSendStopFailed);
                connection.mStatus.store(CS_Close);
                break;
            }
            wrote = true;
        }
        pack.removeData(length);
    }
    if (wrote) {
        mNetwork->startSendPacket(connection);
    }
}

}  // namespace Net
}  // namespace Engine
