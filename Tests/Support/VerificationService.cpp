/*
 * Runs a loopback HTTP server for tests on one background thread. The constructor binds an
 * ephemeral port and starts serve(), which accepts one connection at a time, reads a request with
 * readRequest, records it, answers it according to the current mode, and closes it. The test's
 * setters and the server thread share the mode, bodies, release flag, request list and hook under
 * mMutex. mChanged wakes waitForRequests and hung connections, and the destructor sets mStop,
 * releases, and joins.
 */
#include "VerificationService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Stop, release and a caller's hang-up are noticed at most this long after they happen.
const int kPollMs = 50;
// A request that has not arrived whole within this time is dropped.
const int kReadLimitMs = 5000;

std::string lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Loops over partial sends; MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE. An
// error or zero-byte send returns false.
bool sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads one request (head, then a body of Content-Length bytes).
bool readRequest(int fd, VerificationService::Request* request)
{
    std::string data;
    size_t headEnd = std::string::npos;
    size_t bodyLength = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A request is complete once the head and the blank line are seen and the body bytes have
        // arrived: a head ending at 30 with Content-Length 5 needs 39 bytes.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + bodyLength) {
            request->mBody = data.substr(headEnd + 4, bodyLength);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        // A poll timeout loops back to recheck the deadline.
        if (::poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        // If the peer closes or fails mid-request, the request is discarded and never recorded.
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
        // The head is parsed once, when the blank line first appears; bytes already read past it
        // count toward the body.
        if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = data.substr(0, headEnd);
            size_t lineEnd = head.find("\r\n");
            const std::string first = head.substr(0, lineEnd);
            // "GET /path HTTP/1.1" gives the method "GET" and the target between the first and
            // last space, "/path".
            const size_t space = first.find(' ');
            request->mMethod = first.substr(0, space);
            request->mTarget = first.substr(space + 1, first.rfind(' ') - space - 1);
            // Each header line starts after a CRLF. Names are lower-cased, leading spaces are
            // trimmed from values, and a repeated name keeps its last value.
            while (lineEnd != std::string::npos) {
                const size_t next = head.find("\r\n", lineEnd + 2);
                const std::string line =
                    head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
                const size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    request->mHeaders[lower(line.substr(0, colon))] = value;
                }
                lineEnd = next;
            }
            const auto length = request->mHeaders.find("content-length");
            // With no Content-Length the body is empty; strtoul yields 0 for non-digits.
            bodyLength = length == request->mHeaders.end() ? 0 : std::strtoul(length->second.c_str(), nullptr, 10);
        }
    }
    return false;
}

}  // namespace

// The zeroed port lets the kernel choose one, which getsockname reads back. On failure mListenFd
// is -1, mPort stays 0 and no thread starts.
VerificationService::VerificationService()
{
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(mListenFd, 16) != 0 || ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(mListenFd);
        mListenFd = -1;
        return;
    }
    mPort = ntohs(address.sin_port);
    mThread = std::thread(&VerificationService::serve, this);
}

VerificationService::~VerificationService()
{
    // mStop is set first so that a hung connection's loop exits; the join waits for the connection
    // in progress.
    mStop = true;
    release();
    if (mThread.joinable()) {
        mThread.join();
    }
    if (mListenFd >= 0) {
        ::close(mListenFd);
    }
}

std::string VerificationService::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

void VerificationService::answer(const std::string& body)
{
    answerInTurn({body});
}

void VerificationService::answerInTurn(const std::vector<std::string>& bodies)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mMode = VM_Answer;
    mBodies = bodies;
    // Resets the index so the new list starts from its first body.
    mNextBody = 0;
    mReleased = false;
}

void VerificationService::answerRaw(const std::string& response)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mMode = VM_Raw;
    mBodies = {response};
    mNextBody = 0;
}

void VerificationService::hang()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mMode = VM_Hang;
    // Clears an earlier release so that it cannot end this new hang at once.
    mReleased = false;
}

void VerificationService::closeWithoutAnswer()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mMode = VM_Close;
}

void VerificationService::release()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mReleased = true;
    mChanged.notify_all();
}

void VerificationService::beforeNextAnswer(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(mMutex);
    mBeforeAnswer = std::move(hook);
}

std::vector<VerificationService::Request> VerificationService::requests()
{
    std::lock_guard<std::mutex> guard(mMutex);
    // Returns a copy under the lock, so the caller can iterate it while the server thread appends.
    return mRequests;
}

size_t VerificationService::requestCount()
{
    std::lock_guard<std::mutex> guard(mMutex);
    return mRequests.size();
}

bool VerificationService::waitForRequests(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // Returns false if `count` requests have not been recorded within timeoutMs.
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mRequests.size() >= count; });
}

void VerificationService::serve()
{
    while (!mStop) {
        pollfd p{mListenFd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        // The next accept happens only after this connection has been answered and closed.
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        serveConnection(fd);
        ::close(fd);
    }
}

void VerificationService::serveConnection(int fd)
{
    Request request;
    if (!readRequest(fd, &request)) {
        return;
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // The swap empties the hook so it runs once. It runs without the lock so that it may call
        // the setters, which lock the non-recursive mMutex.
        hook.swap(mBeforeAnswer);
    }
    if (hook) {
        hook();
    }
    std::unique_lock<std::mutex> lock(mMutex);
    // A request is recorded only after the hook has run, and this is what wakes waitForRequests.
    mRequests.push_back(request);
    mChanged.notify_all();
    if (mMode == VM_Close) {
        // serve() closes the connection without anything having been sent.
        return;
    }
    if (mMode == VM_Hang) {
        // Held until released or the caller hangs up.
        while (!mReleased && !mStop) {
            // Waiting with a timeout lets the peer check run every kPollMs; a peek that returns
            // zero or an error means the caller hung up.
            mChanged.wait_for(lock, std::chrono::milliseconds(kPollMs));
            pollfd p{fd, POLLIN, 0};
            char byte;
            if (::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0) {
                return;
            }
        }
        return;
    }
    // The index stops at the last body, so bodies {A, B} answer A, B, B, and so on.
    const std::string body = mBodies[mNextBody];
    if (mNextBody + 1 < mBodies.size()) {
        ++mNextBody;
    }
    const bool raw = mMode == VM_Raw;
    // The lock is dropped before sending, so a slow send does not block the setters.
    lock.unlock();
    if (raw) {
        sendAll(fd, body);
        return;
    }
    // Content-Length and "Connection: close" mark where the body ends; serve() then closes the
    // socket.
    sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}
