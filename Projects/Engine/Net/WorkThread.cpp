/*
 * Runs the socket I/O loop over the pool's epoll handle. Each event carries the record's
 * generation in the high 32 bits and its pool index in the low 32 bits. serveEvent decodes this,
 * takes the record's mIoMutex and drops events for a reused, closing or peer-closed record. Input
 * is read until the socket would block, because the registration is edge-triggered. A writability
 * event switches the registration back to input only and sends one chunk of the send ring;
 * awaitWritable asks for writability again while bytes remain. Errors never close sockets here;
 * they only set the record's status to CS_Close.
 */
#include "Net/WorkThread.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "Net/Network.h"
#include "ScopedLock.h"

namespace Engine {
namespace Net {

namespace {

const char* const kTag = "Network";
const char* const kEpollError = "EPoll error (%d), close connection";
const char* const kEpollModify = "EPoll status modify failed, close connection";
const char* const kRecvBufferFull = "RecvBuffer is full, close connection";
const char* const kRecvError = "Recv data error(%d), close connection";
const char* const kClosedByRemote = "Connection is closed by remote, close it";
const char* const kSendError = "Send data error(%d), close connection";
const char* const kNetLogsDir = "NetLogs";
const char* const kNetLogIn = "%s/%s-in-%04d%02d%02d-%02d%02d%02d.data";
const char* const kNetLogOut = "%s/%s-out-%04d%02d%02d-%02d%02d%02d.data";

const int kEpollWaitMs = 500;

}  // namespace

WorkThread::WorkThread(Network* network, bool logData) : mNetwork(network), mLogData(logData), mConsole(kTag) {}

WorkThread::~WorkThread()
{
    stop();
}

void WorkThread::run()
{
    // The array has room for every pool record plus 16. The 500 ms wait timeout lets the loop see
    // a stop request even when no events arrive.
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
    // This reverses Network::eventData. Out-of-range indexes are dropped before any record is
    // touched.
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
    // On an error or hangup, any readable data is taken first so frames already sent by the peer
    // can still be delivered. If the peer has closed, the record is not marked closed here.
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
        // Writability is asked for only while data is pending. Going back to input only before
        // sending means a partial send has to re-arm it through awaitWritable.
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

// Reads until EAGAIN, because with edge triggering any bytes left in the socket would raise no new
// event. Returns false once the record is marked closing or the peer has closed; a full receive
// ring counts as fatal.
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

// Makes at most one send call. If beginSending fails, another send is already under way and the
// call returns true. Returns false only on a hard socket error. MSG_NOSIGNAL turns a broken pipe
// into an error code instead of a signal.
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
        // A short send, or data added to the ring meanwhile, re-arms writability so the rest goes
        // out on the next event.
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
    // Created on every call; a failure, such as the directory already existing, is ignored.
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
    // The time and length are written raw, in host byte order.
    Int64 now = static_cast<Int64>(time(nullptr));
    fwrite(&now, sizeof(now), 1, file);
    fwrite(&size, sizeof(size), 1, file);
    fwrite(data, 1, static_cast<size_t>(size), file);
    fclose(file);
}

}  // namespace Net
}  // namespace Engine
