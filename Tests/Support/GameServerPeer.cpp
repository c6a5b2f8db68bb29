/*
 * Drives one TCP connection to a loopback service. connect() opens the socket and resets the
 * receive buffer and the LZW decoder; sendFrame() and sendRaw() push bytes with a bounded wait;
 * receiveFrame() and isClosed() pull bytes into mPending through fill(). receiveFrame() cuts whole
 * frames off the front of mPending by their 2-byte little-endian length and runs each payload
 * through the one decoder, whose dictionary carries over from frame to frame. mEof is set by
 * fill() on end of stream or a hard error and stops further reads, while bytes already buffered
 * can still be taken.
 */
#include "GameServerPeer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

int64_t nowMs()
{
    // The steady clock is monotonic, so deadlines built from it are not moved by changes to the
    // wall clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

GameServerPeer::GameServerPeer() : mFd(-1), mEof(false) {}

GameServerPeer::~GameServerPeer()
{
    close();
}

bool GameServerPeer::connect(uint16_t port, int receiveBufferBytes)
{
    // Closing first keeps a second connect() from leaking the earlier socket.
    close();
    // Not inherited by programs started meanwhile: a copy held open there
    // would keep the link up after close().
    mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mFd < 0) {
        return false;
    }
    if (receiveBufferBytes > 0) {
        // The kernel may adjust the requested size, and a failure here is ignored.
        setsockopt(mFd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    }
    int on = 1;
    // Small frames go out at once instead of being held back to coalesce.
    setsockopt(mFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in address = loopback(port);
    if (::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close();
        return false;
    }
    mEof = false;
    mPending.clear();
    // A new connection starts with an empty dictionary, as the service's coder does.
    mDecoder = LzwDecoder();
    return true;
}

bool GameServerPeer::sendRaw(const std::string& bytes)
{
    size_t sent = 0;
    // Five seconds in total for the whole buffer, however many partial sends it takes.
    int64_t deadline = nowMs() + 5000;
    while (mFd >= 0 && sent < bytes.size() && nowMs() < deadline) {
        // A closed peer gives an error instead of SIGPIPE, and a full send buffer gives EAGAIN
        // instead of blocking past the deadline.
        ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd wait{mFd, POLLOUT, 0};
            // Waits at most 50 ms for room, then the loop checks the deadline again.
            poll(&wait, 1, 50);
        } else {
            return false;
        }
    }
    // False when the deadline passed with bytes left over or the socket was closed.
    return sent == bytes.size();
}

std::string plainFrame(const std::string& payload)
{
    size_t total = payload.size() + 2;
    // The length counts its own 2 bytes: a 300-byte payload gives total 302 = 0x012E, written as
    // 0x2E then 0x01.
    return std::string{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8)} + payload;
}

bool GameServerPeer::sendFrame(const std::string& payload)
{
    // The length field has 16 bits, so the payload can be at most 65,533 bytes.
    if (payload.size() + 2 > 65535) {
        return false;
    }
    return sendRaw(plainFrame(payload));
}

void GameServerPeer::fill(int timeoutMs)
{
    if (mFd < 0 || mEof) {
        return;
    }
    pollfd wait{mFd, POLLIN, 0};
    // On time-out or a poll error nothing is read and mEof is left as it is.
    if (poll(&wait, 1, timeoutMs) <= 0) {
        return;
    }
    char buffer[65536];
    // Once the first byte is ready, drains everything available without blocking.
    for (;;) {
        ssize_t n = recv(mFd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            mPending.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // EAGAIN means the socket is drained; 0 (orderly close) or any other error ends the
        // stream.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            mEof = true;
        }
        return;
    }
}

std::optional<std::string> GameServerPeer::receiveFrame(int timeoutMs)
{
    int64_t deadline = nowMs() + timeoutMs;
    // Makes sure at least one fill() runs, even with a zero or already expired time-out.
    bool looked = false;
    for (;;) {
        if (mPending.size() >= 2) {
            size_t total =
                static_cast<uint8_t>(mPending[0]) | (static_cast<size_t>(static_cast<uint8_t>(mPending[1])) << 8);
            // A length below 2 cannot cover its own header, so no frame is returned.
            if (total < 2) {
                return std::nullopt;
            }
            // For bytes 07 00 followed by 5 payload bytes, total is 7 and all 7 must be pending.
            if (mPending.size() >= total) {
                // Set before decoding, so lastRawFrame() also shows a payload that fails to
                // decode.
                mLastRaw = mPending.substr(2, total - 2);
                mPending.erase(0, total);
                std::string decoded;
                if (!mDecoder.decode(reinterpret_cast<const uint8_t*>(mLastRaw.data()), mLastRaw.size(), decoded)) {
                    return std::nullopt;
                }
                return decoded;
            }
        }
        int64_t left = deadline - nowMs();
        if ((left <= 0 && looked) || mEof || mFd < 0) {
            return std::nullopt;
        }
        // A time-out of 0 still takes what has already arrived.
        fill(static_cast<int>(left <= 0 ? 0 : (left < 50 ? left : 50)));
        looked = true;
    }
}

bool GameServerPeer::isClosed(int timeoutMs)
{
    int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        // A zero-wait fill first takes whatever has already arrived and notices a close without
        // waiting.
        fill(0);
        if (mEof || mFd < 0) {
            return true;
        }
        int64_t left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        fill(static_cast<int>(left < 20 ? left : 20));
    }
}

void GameServerPeer::close()
{
    // mEof and mPending stay as they are; connect() resets them.
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}
