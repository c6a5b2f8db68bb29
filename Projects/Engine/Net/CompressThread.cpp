#include "Net/CompressThread.h"

#include <cassert>
#include <chrono>

#include "Net/Network.h"
#include "Net/ServerImpl.h"
#include "ScopedLock.h"

namespace Engine {
namespace Net {

namespace {

const char* const kNoCompressObject = "No more compress object.";
const char* const kClosedBeforeCallback = "Connection closed before callback.";
const char* const kPacketSizeError = "Packet size (%d bytes) error.";
const char* const kCompressError = "Compress error, close connection.";
const char* const kSendStartFailed = "Sendbuffer start packing failed, close connection.";
const char* const kSendStopFailed = "Sendbuffer stop packing failed, close connection.";
const char* const kNewConnection = "New connection: %d";
const char* const kCloseConnection = "Close connection: %d";
const char* const kNoLogin = "Connection %d did not log in within %u ms, close connection.";

UInt64 steadyMs()
{
    return static_cast<UInt64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A pass spends at most this long closing connections.
const UInt64 kCloseBudgetMs = 999;

}  // namespace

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
