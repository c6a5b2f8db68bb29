#ifndef TESTS_HTTPTESTCLIENT_H
#define TESTS_HTTPTESTCLIENT_H

#include <string>

// A raw TCP client to 127.0.0.1 for driving a local server byte by byte.
// Every wait is bounded by the time-out it is given. One thread at a time.
class HttpTestClient {
public:
    // Connects to 127.0.0.1:port; isConnected() tells whether it worked.
    explicit HttpTestClient(unsigned short port);
    // The same from another loopback address of 127.0.0.0/8 (such as
    // "127.0.0.2"), for tests of what a server does per client address.
    HttpTestClient(unsigned short port, const char* sourceAddress);
    ~HttpTestClient();

    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool isConnected() const { return mFd >= 0; }

    // Sends all bytes; false when the socket failed.
    bool send(const std::string& bytes);
    // Ends the sending side; the peer reads the end of the stream. False
    // when the socket failed.
    bool shutdownSending();
    // Reads until `count` bytes arrived, the peer closed or the time ran out.
    std::string readBytes(size_t count, int timeoutMs);
    // Reads one reply: its head up to the blank line, then as many bytes as
    // its "Content-Length" says. "" when none came in time.
    std::string readReply(int timeoutMs);
    // Reads until the peer closes; what arrived. `closed` tells whether the
    // peer closed (or reset) within the time.
    std::string readUntilClosed(int timeoutMs, bool* closed = nullptr);
    // True when nothing arrives and the connection stays open for `ms`.
    bool staysQuiet(int ms);

    // Connects, sends, reads until the peer closes (at most timeoutMs).
    static std::string exchange(unsigned short port, const std::string& request, int timeoutMs = 5000);

private:
    // One read of at most `room` bytes within timeoutMs: >0 bytes, 0 closed,
    // -1 time-out or error.
    long readSome(char* buffer, size_t room, int timeoutMs);

    int mFd;
    // Bytes received past the end of the last reply returned by readReply.
    std::string mExtra;
};

// The body of an HTTP reply ("" when it has none, or no head either: check
// the status line where an empty body is an answer).
std::string replyBody(const std::string& reply);

#endif
