#include "Net/Network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

#include "ScopedLock.h"

namespace Engine {
namespace Net {

namespace {

const char* const kTag = "Network";
const char* const kMaxConnection = "Max connection(%d) reached.";
const char* const kEpollError = "EPoll error (%d), close connection";
const char* const kEpollModify = "EPoll status modify failed, close connection";
const char* const kRecvBufferFull = "RecvBuffer is full, close connection";
const char* const kRecvError = "Recv data error(%d), close connection";
const char* const kClosedByRemote = "Connection is closed by remote, close it";
const char* const kSendError = "Send data error(%d), close connection";
const char* const kAddressRefused = "Connection from %s refused: the address is not allowed (%u refused so far).";
const char* const kNetLogsDir = "NetLogs";
const char* const kNetLogIn = "%s/%s-in-%04d%02d%02d-%02d%02d%02d.data";
const char* const kNetLogOut = "%s/%s-out-%04d%02d%02d-%02d%02d%02d.data";

// Rings of the first records are made at once; later ones on first use.
const Int32 kPreallocatedRecords = 2500;
const int kListenBacklog = 5;
// How often a listen thread looks at its stop flag, and its pause after a
// failed accept (so that running out of descriptors is no busy loop).
const int kListenPollMs = 100;
const UInt64 kAcceptRetryMs = 100;
const int kEpollWaitMs = 500;

// Refusals of all listen threads over the process's life; the 1st, 101st,
// 201st ... are logged.
std::atomic<UInt32> gRefusals(0);
// Connections from addresses that are not allowed, counted and logged alike.
std::atomic<UInt32> gAddressRefusals(0);

}  // namespace

void Connection::clear()
{
    if (mPackBuffer) {
        mPackBuffer->clear();
    }
    if (mSendBuffer) {
        mSendBuffer->clear();
    }
    if (mRecvBuffer) {
        mRecvBuffer->clear();
    }
    mStatus.store(CS_Close);
}

// ---------------------------------------------------------------- Network

Network::Network(Int32 maxClient, Int32 packSize, Int32 sendSize, Int32 recvSize, Int32 logData)
    : MultiList<Connection>(maxClient > 0 ? maxClient : 1, 1), mMaxClient(maxClient > 0 ? maxClient : 1),
      mConnectedClient(0), mPackSize(packSize), mSendSize(sendSize), mRecvSize(recvSize),
      mEpollHandle(epoll_create(mMaxClient + 16)), mListenCount(0), mNewConnections(new Queue<int>(mMaxClient)),
      mConsole(kTag), mAllowAnyAddress(true)
{
    mWorkThread.reset(new WorkThread(this, logData == 1));
    Int32 ready = std::min(mMaxClient, kPreallocatedRecords);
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
        return false;
    }
    int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Non-blocking so that the listen thread can poll its stop flag.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, kListenBacklog) != 0 ||
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(s);
        return false;
    }
    Connection& listening = mListenConnections[mListenCount];
    listening.mSocket = s;
    listening.port = port;
    listening.mNetwork = this;
    listening.mStatus.store(CS_Idle);
    std::unique_ptr<ListenThread> thread(new ListenThread(this, &listening));
    if (!thread->start()) {
        ::close(s);
        listening.mSocket = -1;
        return false;
    }
    mListenThreads[mListenCount] = std::move(thread);
    ++mListenCount;
    if (!mWorkThread->isRunning()) {
        mWorkThread->start();
    }
    return true;
}

void Network::setAllowedAddresses(const std::vector<UInt32>& addresses)
{
    mAllowAnyAddress = false;
    mAllowedAddresses = addresses;
}

Int32 Network::addConnection(int s, UInt16 port)
{
    ScopedLock lock(mMutexNewConnections);
    if (mConnectedClient >= mMaxClient) {
        return -1;
    }
    Int32 index = create(0, false);
    if (index < 0) {
        return -1;
    }
    Connection& connection = (*this)[index];
    {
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
        connection.ip = getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? peer.sin_addr.s_addr : 0;
        connection.port = port;
        connection.mStatus.store(CS_Idle);
    }
    mNewConnections->append(index);
    ++mConnectedClient;
    return index;
}

void Network::closeConnection(Int32 index)
{
    ScopedLock lock(mMutexNewConnections);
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
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = eventData(index, connection.mGeneration);
    return epoll_ctl(mEpollHandle, EPOLL_CTL_ADD, connection.mSocket, &event) == 0;
}

// Input stays registered while waiting for writability: a game server that
// keeps sending while we wait for it to read must still be read.
void Network::startSendPacket(Connection& connection)
{
    ScopedLock io(connection.mIoMutex);
    if (connection.mSocket < 0 || connection.isClosing()) {
        return;
    }
    awaitWritable(connection);
}

void Network::awaitWritable(Connection& connection)
{
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    event.data.u64 = eventData(connection.mIndex, connection.mGeneration);
    epoll_ctl(mEpollHandle, EPOLL_CTL_MOD, connection.mSocket, &event);
}

void Network::shutdown()
{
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
    mListenCount = 0;
    if (mWorkThread) {
        mWorkThread->stop();
    }
}

// ---------------------------------------------------------------- ListenThread

ListenThread::ListenThread(Network* network, Connection* listenConnection)
    : mNetwork(network), mListenConnection(listenConnection)
{}

ListenThread::~ListenThread()
{
    stop();
}

void ListenThread::run()
{
    while (!isStop()) {
        pollfd wait{};
        wait.fd = mListenConnection->mSocket;
        wait.events = POLLIN;
        int ready = poll(&wait, 1, kListenPollMs);
        if (ready <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        int s = accept(mListenConnection->mSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (s < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                mTimer.sleep(kAcceptRetryMs);
            }
            continue;
        }
        if (!mNetwork->mAllowAnyAddress &&
            std::find(mNetwork->mAllowedAddresses.begin(), mNetwork->mAllowedAddresses.end(), peer.sin_addr.s_addr) ==
                mNetwork->mAllowedAddresses.end()) {
            ::close(s);
            const UInt32 refused = gAddressRefusals.fetch_add(1) + 1;
            if (refused % 100 == 1) {
                char address[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
                mNetwork->mConsole.error(kAddressRefused, address, static_cast<unsigned>(refused));
            }
            continue;
        }
        if (mNetwork->addConnection(s, mListenConnection->port) < 0) {
            ::close(s);
            if (gRefusals.fetch_add(1) % 100 == 0) {
                mNetwork->mConsole.error(kMaxConnection, mNetwork->maxClient());
            }
        }
    }
}

// ---------------------------------------------------------------- WorkThread

WorkThread::WorkThread(Network* network, bool logData) : mNetwork(network), mLogData(logData), mConsole(kTag) {}

WorkThread::~WorkThread()
{
    stop();
}

void WorkThread::run()
{
    std::vector<epoll_event> events(static_cast<size_t>(mNetwork->size()) + 16);
    while (!isStop()) {
        int count = epoll_wait(mNetwork->epollHandle(), events.data(), static_cast<int>(events.size()), kEpollWaitMs);
        if (isStop()) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            serveEvent(events[static_cast<size_t>(i)].events, events[static_cast<size_t>(i)].data.u64);
        }
        mTimer.sleep(1);
    }
}

void WorkThread::serveEvent(UInt32 events, UInt64 data)
{
    Int32 index = static_cast<Int32>(data & 0xFFFFFFFFu);
    UInt32 generation = static_cast<UInt32>(data >> 32);
    if (index < 0 || index >= mNetwork->size()) {
        return;
    }
    Connection& connection = (*mNetwork)[index];
    ScopedLock io(connection.mIoMutex);
    // A stale event for a record closed (and maybe reused) since the wait,
    // a record being closed, or a peer that has already closed its side.
    if (connection.mGeneration != generation || connection.isClosing() || connection.mPeerClosed.load()) {
        return;
    }
    if (events & (EPOLLERR | EPOLLHUP)) {
        // Take what the peer sent before the error first.
        if (events & EPOLLIN) {
            recvData(connection);
        }
        if (!connection.isClosing() && !connection.mPeerClosed.load()) {
            mConsole.error(kEpollError, errno);
            connection.mStatus.store(CS_Close);
        }
        return;
    }
    if (events & EPOLLIN) {
        recvData(connection);
    }
    if ((events & EPOLLOUT) && !connection.isClosing() && !connection.mPeerClosed.load()) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.u64 = data;
        if (epoll_ctl(mNetwork->epollHandle(), EPOLL_CTL_MOD, connection.mSocket, &event) != 0) {
            mConsole.error("%s", kEpollModify);
            connection.mStatus.store(CS_Close);
            return;
        }
        connection.endSending();
        sendData(connection);
    }
}

bool WorkThread::recvData(Connection& connection)
{
    for (;;) {
        Int32 room = 0;
        char* buffer = connection.mRecvBuffer->getBuffer(room);
        if (buffer == nullptr) {
            mConsole.error("%s", kRecvBufferFull);
            connection.mStatus.store(CS_Close);
            return false;
        }
        ssize_t n = recv(connection.mSocket, buffer, static_cast<size_t>(room), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            mConsole.error(kRecvError, errno);
            connection.mStatus.store(CS_Close);
            return false;
        }
        if (n == 0) {
            // The frames already received are still delivered; the compress
            // thread closes the record once they are consumed.
            mConsole.error("%s", kClosedByRemote);
            connection.mPeerClosed.store(true);
            return false;
        }
        if (mLogData) {
            logChunk(connection, true, buffer, static_cast<Int32>(n));
        }
        connection.mRecvBuffer->addBuffer(static_cast<Int32>(n));
    }
}

bool WorkThread::sendData(Connection& connection)
{
    if (!connection.beginSending()) {
        return true;
    }
    Int32 size = 0;
    char* data = connection.mSendBuffer->getData(size);
    if (data == nullptr) {
        connection.endSending();
        return true;
    }
    ssize_t n = send(connection.mSocket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n >= 0) {
        if (mLogData) {
            logChunk(connection, false, data, size);
        }
        connection.mSendBuffer->removeData(static_cast<Int32>(n));
        connection.endSending();
        if (n < size || connection.mSendBuffer->usedSize() > 0) {
            mNetwork->awaitWritable(connection);
        }
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Nothing went out: the send ring still holds its bytes, and the
        // registration is input only since serveEvent, so ask again.
        connection.endSending();
        mNetwork->awaitWritable(connection);
        return true;
    }
    mConsole.error(kSendError, errno);
    connection.mStatus.store(CS_Close);
    return false;
}

// One NetLogs record: the Unix time in 8 bytes, the length in 4, the bytes.
void WorkThread::logChunk(const Connection& connection, bool in, const char* data, Int32 size)
{
    mkdir(kNetLogsDir, 0775);
    char address[INET_ADDRSTRLEN] = {0};
    in_addr ip{};
    ip.s_addr = connection.ip;
    inet_ntop(AF_INET, &ip, address, sizeof(address));
    time_t accepted = static_cast<time_t>(connection.mConnectedTime);
    struct tm local;
    localtime_r(&accepted, &local);
    char path[512];
    snprintf(path, sizeof(path), in ? kNetLogIn : kNetLogOut, kNetLogsDir, address, local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    FILE* file = fopen(path, "ab");
    if (file == nullptr) {
        return;
    }
    Int64 now = static_cast<Int64>(time(nullptr));
    fwrite(&now, sizeof(now), 1, file);
    fwrite(&size, sizeof(size), 1, file);
    fwrite(data, 1, static_cast<size_t>(size), file);
    fclose(file);
}

}  // namespace Net
}  // namespace Engine
