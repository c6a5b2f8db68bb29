/*
 * Keeps the pool of connection records and the epoll set that the work thread serves. A listen
 * thread hands each accepted socket to addConnection, which prepares a free record under its io
 * mutex and queues its index. The compress thread takes indexes from that queue, registers them
 * for input, and later calls closeConnection. Epoll events carry the record's index and
 * generation, so an event for a socket that was already closed can be told apart once the record
 * is reused. mMutexNewConnections serializes taking and freeing records, and the connected count.
 */
#include "Net/Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Net/ListenThread.h"
#include "Net/WorkThread.h"
#include "ScopedLock.h"

namespace Engine {
namespace Net {

namespace {

const char* const kTag = "Network";
// A port that cannot be opened names itself, the step and the system's reason.
const char* const kListenFailed = "Listening on 0.0.0.0:%u failed (%s): %s";

// Rings of the first records are made at once; later ones on first use.
const Int32 kPreallocatedRecords = 2500;
// Per-port queue of connections the kernel holds before they are accepted.
const int kListenBacklog = 5;

}  // namespace

// A maxClient of zero or less becomes 1. If epoll_create fails, mEpollHandle is -1 and
// startService refuses every port.
Network::Network(Int32 maxClient, Int32 packSize, Int32 sendSize, Int32 recvSize, Int32 logData)
    : MultiList<Connection>(maxClient > 0 ? maxClient : 1, 1), mMaxClient(maxClient > 0 ? maxClient : 1),
      mConnectedClient(0), mPackSize(packSize), mSendSize(sendSize), mRecvSize(recvSize),
      mEpollHandle(epoll_create(mMaxClient + 16)), mListenCount(0), mNewConnections(new Queue<int>(mMaxClient)),
      mConsole(kTag), mAllowAnyAddress(true)
{
    // The work thread is only created here; the first port that opens starts it.
    mWorkThread.reset(new WorkThread(this, logData == 1));
    // For example, with maxClient 10000 the first 2500 records get their rings now, and the rest
    // get them in addConnection.
    Int32 ready = std::min(mMaxClient, kPreallocatedRecords);
    // Every record learns its pool and its index, which awaitWritable puts into the epoll data.
    for (Int32 i = 0; i < size(); ++i) {
        Connection& connection = (*this)[i];
        connection.mNetwork = this;
        connection.mIndex = i;
        if (i < ready) {
            createRings(connection);
        }
    }
}

Network::~Network()
{
    // Threads are stopped first, so none of them reads a record while its socket is being closed.
    shutdown();
    for (Int32 i = 0; i < size(); ++i) {
        Connection& connection = (*this)[i];
        if (connection.mSocket >= 0) {
            ::close(connection.mSocket);
            connection.mSocket = -1;
        }
    }
    if (mEpollHandle >= 0) {
        ::close(mEpollHandle);
    }
}

// Only missing rings are created, so calling this again on a reused record keeps its existing
// rings.
void Network::createRings(Connection& connection)
{
    if (!connection.mPackBuffer) {
        connection.mPackBuffer.reset(new NetPacket(mPackSize, &connection));
    }
    if (!connection.mSendBuffer) {
        connection.mSendBuffer.reset(new NetPacket(mSendSize, &connection));
    }
    if (!connection.mRecvBuffer) {
        connection.mRecvBuffer.reset(new NetPacket(mRecvSize, &connection));
    }
}

bool Network::startService(UInt16 port)
{
    if (mListenCount >= MaxListen || mEpollHandle < 0) {
        return false;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        mConsole.error(kListenFailed, static_cast<unsigned>(port), "socket", std::strerror(errno));
        return false;
    }
    int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Non-blocking so that the listen thread can poll its stop flag.
    const char* step = nullptr;
    // The chain stops at the first call that fails and records its name; errno still holds that
    // call's reason when it is logged.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        step = "setsockopt";
    } else if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        step = "bind";
    } else if (listen(s, kListenBacklog) != 0) {
        step = "listen";
    } else if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        step = "fcntl";
    }
    if (step != nullptr) {
        mConsole.error(kListenFailed, static_cast<unsigned>(port), step, std::strerror(errno));
        ::close(s);
        return false;
    }
    // Listening sockets use their own records, outside the pool, so they never count as clients.
    Connection& listening = mListenConnections[mListenCount];
    listening.mSocket = s;
    listening.port = port;
    listening.mNetwork = this;
    listening.mStatus.store(CS_Idle);
    std::unique_ptr<ListenThread> thread(new ListenThread(this, &listening));
    // If the thread cannot start, the slot is not counted, and the next call reuses it.
    if (!thread->start()) {
        ::close(s);
        listening.mSocket = -1;
        return false;
    }
    mListenThreads[mListenCount] = std::move(thread);
    ++mListenCount;
    // Only the first port that opens successfully starts the work thread.
    if (!mWorkThread->isRunning()) {
        mWorkThread->start();
    }
    return true;
}

void Network::setAllowedAddresses(const std::vector<UInt32>& addresses)
{
    // From now on only the listed addresses are accepted, and an empty list refuses every
    // connection. Each entry is compared as is with the peer's s_addr, so it must be in network
    // byte order.
    mAllowAnyAddress = false;
    mAllowedAddresses = addresses;
}

Int32 Network::addConnection(int s, UInt16 port)
{
    ScopedLock lock(mMutexNewConnections);
    // Both the count and the pool can refuse; either way, the caller closes the socket.
    if (mConnectedClient >= mMaxClient) {
        return -1;
    }
    Int32 index = create(0, false);
    if (index < 0) {
        return -1;
    }
    Connection& connection = (*this)[index];
    {
        // The io mutex makes a work thread that is still serving this record's old event wait;
        // clear() leaves the record closed until it is made idle below.
        ScopedLock io(connection.mIoMutex);
        createRings(connection);
        connection.clear();
        connection.mPeerClosed.store(false);
        connection.mSocket = s;
        connection.mNetwork = this;
        connection.mConnectedTime = static_cast<Int64>(time(nullptr));
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK | O_ASYNC);
        // A game server that vanishes without a close is noticed.
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        // ip stays 0 if the peer's address cannot be read.
        connection.ip = getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? peer.sin_addr.s_addr : 0;
        connection.port = port;
        connection.mStatus.store(CS_Idle);
    }
    // The compress thread picks this index up in createConnect.
    mNewConnections->append(index);
    ++mConnectedClient;
    return index;
}

void Network::closeConnection(Int32 index)
{
    ScopedLock lock(mMutexNewConnections);
    // An index that is not in use is ignored, so closing the same index twice does nothing the
    // second time.
    if (!isUsed(index)) {
        return;
    }
    Connection& connection = (*this)[index];
    {
        ScopedLock io(connection.mIoMutex);
        if (connection.mSocket >= 0) {
            ::close(connection.mSocket);
            connection.mSocket = -1;
        }
        connection.clear();
        connection.mPeerClosed.store(false);
        // Events still queued for the old socket now carry a stale generation.
        ++connection.mGeneration;
    }
    remove(index);
    --mConnectedClient;
}

bool Network::registerInput(Int32 index)
{
    Connection& connection = (*this)[index];
    ScopedLock io(connection.mIoMutex);
    epoll_event event{};
    // Edge-triggered, and input only; output is added by awaitWritable once there is something to
    // send.
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = eventData(index, connection.mGeneration);
    return epoll_ctl(mEpollHandle, EPOLL_CTL_ADD, connection.mSocket, &event) == 0;
}

// Input stays registered while waiting for writability: a game server that
// keeps sending while we wait for it to read must still be read.
void Network::startSendPacket(Connection& connection)
{
    ScopedLock io(connection.mIoMutex);
    // A closed or closing record is left alone, so its descriptor is never modified after close.
    if (connection.mSocket < 0 || connection.isClosing()) {
        return;
    }
    awaitWritable(connection);
}

// Takes no lock itself: the caller must hold the record's io mutex, as startSendPacket does, so
// that the socket and the generation match.
void Network::awaitWritable(Connection& connection)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    event.data.u64 = eventData(connection.mIndex, connection.mGeneration);
    epoll_ctl(mEpollHandle, EPOLL_CTL_MOD, connection.mSocket, &event);
}

void Network::shutdown()
{
    // Each listen thread is stopped and destroyed before its socket is closed.
    for (Int32 i = 0; i < mListenCount; ++i) {
        if (mListenThreads[i]) {
            mListenThreads[i]->stop();
            mListenThreads[i].reset();
        }
        if (mListenConnections[i].mSocket >= 0) {
            ::close(mListenConnections[i].mSocket);
            mListenConnections[i].mSocket = -1;
        }
    }
    // With the count reset, startService can open ports again from the first slot.
    mListenCount = 0;
    if (mWorkThread) {
        mWorkThread->stop();
    }
}

}  // namespace Net
}  // namespace Engine
