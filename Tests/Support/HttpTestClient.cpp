/*
 * Implements a blocking loopback TCP client whose every read goes through readSome(), a single
 * poll-bounded recv. readBytes(), readReply() and readUntilClosed() each start from mExtra, the
 * bytes left past what an earlier readBytes() or readReply() returned. Each turns its time-out
 * into one deadline and passes whatever remains of it to every readSome() call. readReply() frames
 * an HTTP reply by its blank line and Content-Length, so pipelined replies can be read one at a
 * time; exchange() connects, sends and reads until the peer closes, all in one call.
 */
#include "HttpTestClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
typedef std::chrono::steady_clock Clock;

int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0, because a negative poll time-out would wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

size_t contentLengthOf(const std::string& head)
{
    const std::string key = "\r\nContent-Length: ";
    size_t at = head.find(key);
    // The match is case-sensitive with exactly one space; a head without the header counts as a
    // body of 0 bytes. The leading CRLF keeps the status line from matching.
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + key.size(), nullptr, 10);
}
}  // namespace

HttpTestClient::HttpTestClient(unsigned short port) : HttpTestClient(port, nullptr) {}

// mFd stays -1 on every failure, so isConnected() reports it.
HttpTestClient::HttpTestClient(unsigned short port, const char* sourceAddress) : mFd(-1)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (sourceAddress != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        // Binding the source address with port 0 before connecting lets the kernel choose the
        // source port.
        if (inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            ::close(fd);
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect, with no time-out of its own.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return;
    }
    mFd = fd;
}

HttpTestClient::~HttpTestClient()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

bool HttpTestClient::send(const std::string& bytes)
{
    size_t sent = 0;
    while (mFd >= 0 && sent < bytes.size()) {
        // A blocking send that loops over partial writes; a closed peer gives an error instead of
        // SIGPIPE.
        ssize_t n = ::send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    // An empty buffer on a connected socket counts as sent.
    return mFd >= 0;
}

bool HttpTestClient::shutdownSending()
{
    return mFd >= 0 && ::shutdown(mFd, SHUT_WR) == 0;
}

long HttpTestClient::readSome(char* buffer, size_t room, int timeoutMs)
{
    if (mFd < 0) {
        return -1;
    }
    pollfd descriptor{mFd, POLLIN, 0};
    int ready = ::poll(&descriptor, 1, timeoutMs);
    // A time-out (0) and a poll error both report -1.
    if (ready <= 0) {
        return -1;
    }
    ssize_t n = ::recv(mFd, buffer, room, 0);
    if (n < 0) {
        // A reset counts as the peer closing.
        return errno == ECONNRESET ? 0 : -1;
    }
    // 0 here is an orderly close by the peer.
    return n;
}

std::string HttpTestClient::readBytes(size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    // Leftover bytes come first and may already be more than count.
    out.swap(mExtra);
    char buffer[4096];
    while (out.size() < count) {
        // Each read asks only for what is still missing, so any excess can only come from mExtra.
        long n = readSome(buffer, std::min(sizeof(buffer), count - out.size()), remainingMs(deadline));
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    // With 10 leftover bytes and count 4, 4 are returned and 6 stay in mExtra.
    if (out.size() > count) {
        mExtra = out.substr(count);
        out.resize(count);
    }
    return out;
}

std::string HttpTestClient::readReply(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string data;
    data.swap(mExtra);
    char buffer[4096];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        long n = readSome(buffer, sizeof(buffer), remainingMs(deadline));
        if (n <= 0) {
            // A time-out or close before the head ends returns "", and the bytes read so far are
            // dropped.
            return std::string();
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    // With the blank line at index 40 and Content-Length 12, total is 40 + 4 + 12 = 56. The head
    // passed on keeps the CRLF of its last header line.
    const size_t total = headEnd + 4 + contentLengthOf(data.substr(0, headEnd + 2));
    while (data.size() < total) {
        long n = readSome(buffer, sizeof(buffer), remainingMs(deadline));
        if (n <= 0) {
            // A short body is returned as far as it came, and nothing is left in mExtra.
            return data;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    // Bytes past this reply belong to the next one.
    mExtra = data.substr(total);
    data.resize(total);
    return data;
}

std::string HttpTestClient::readUntilClosed(int timeoutMs, bool* closed)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    out.swap(mExtra);
    char buffer[4096];
    bool sawClose = false;
    for (;;) {
        long n = readSome(buffer, sizeof(buffer), remainingMs(deadline));
        // readSome() also reports a reset as 0, so a reset counts as a close here.
        if (n == 0) {
            sawClose = true;
            break;
        }
        if (n < 0) {
            // A time-out or read error without a close leaves sawClose false.
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    if (closed != nullptr) {
        *closed = sawClose;
    }
    return out;
}

bool HttpTestClient::staysQuiet(int ms)
{
    // Leftover bytes count as something having arrived.
    if (!mExtra.empty()) {
        return false;
    }
    char byte;
    // A negative result means a time-out or read error with nothing read; the mFd check keeps a
    // client that never connected from passing.
    return readSome(&byte, 1, ms) < 0 && mFd >= 0;
}

std::string HttpTestClient::exchange(unsigned short port, const std::string& request, int timeoutMs)
{
    // When the connect fails, send() returns false and the result is "".
    HttpTestClient client(port);
    if (!client.send(request)) {
        return std::string();
    }
    return client.readUntilClosed(timeoutMs);
}

std::string replyBody(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    // Everything after the first blank line, which may be empty.
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}
