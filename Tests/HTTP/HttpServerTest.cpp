#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CaptureStdout.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestHandler.h"
#include "HTTP/HttpServer.h"
#include "HttpTestClient.h"

using namespace Engine::HTTP;

namespace {

const int kWaitMs = 5000;

std::string stockPage(int status, const std::string& reason)
{
    const std::string page = "<html><head><title>" + reason + "</title></head><body><h1>" + std::to_string(status) +
                             " " + reason + "</h1></body></html>";
    return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nContent-Type: text/html\r\n\r\n" + page;
}

// The reply of the default behaviour below.
std::string echoReply(const std::string& path, const std::string& body)
{
    const std::string content = "body:" + body;
    return "HTTP/1.0 200 OK\r\nX-Path: " + path + "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" +
           content;
}

struct Seen {
    std::string method;
    std::string uri;
    std::string body;
    std::map<std::string, std::string> parameters;
    std::string remote;
};

// Records every request; by default answers at once with echoReply and
// releases. Tests replace `behaviour` to keep or answer handles elsewhere.
class RecordingHandler : public HttpRequestHandler {
public:
    std::function<void(HttpConnection*, HttpRequest&)> behaviour;

    void onRequest(HttpConnection* connection, HttpRequest& request) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSeen.push_back(Seen{request.mMethod, request.mUri, request.mRequestBody, request.mParameters,
                                 connection->getRemoteAddress()});
        }
        mChanged.notify_all();
        if (behaviour) {
            behaviour(connection, request);
            return;
        }
        HttpReply reply;
        reply.mHeaders.push_back(HttpHeader{"X-Path", request.mUri});
        reply.mContent = "body:" + request.mRequestBody;
        const std::string path = request.mUri;
        connection->write(reply);
        connection->release();
        // The request stays whole until onRequest returns.
        if (request.mUri != path) {
            ++mDamaged;
        }
    }

    int damaged()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDamaged;
    }

    bool waitFor(size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return mSeen.size() >= count; });
    }

    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSeen;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Seen> mSeen;
    int mDamaged = 0;
};

class HttpServerTest : public ::testing::Test {
protected:
    void startServer(Engine::UInt32 requestTimeoutMs = HttpServer::kDefaultRequestTimeoutMs,
                     Engine::UInt32 maxConnections = HttpServer::kDefaultMaxConnections,
                     Engine::UInt32 maxPerAddress = HttpServer::kDefaultMaxConnectionsPerAddress,
                     HttpServer::AddressFilter filter = nullptr)
    {
        mServer.reset(new HttpServer("127.0.0.1", "0", 2, &mHandler, requestTimeoutMs, maxConnections, maxPerAddress));
        if (filter) {
            mServer->setAddressFilter(filter);
        }
        mServer->run();
        mPort = mServer->getLocalPort();
    }

    // Handlers start helpers on the HTTP threads while the test's thread
    // may be reading the list: both take mHelpersMutex.
    void startHelper(std::function<void()> body)
    {
        std::lock_guard<std::mutex> lock(mHelpersMutex);
        mHelpers.emplace_back(std::move(body));
    }

    void TearDown() override
    {
        std::vector<std::thread> helpers;
        {
            std::lock_guard<std::mutex> lock(mHelpersMutex);
            helpers.swap(mHelpers);
        }
        for (std::thread& helper : helpers) {
            helper.join();
        }
        if (mServer) {
            mServer->stop();
        }
    }

    RecordingHandler mHandler;
    std::unique_ptr<HttpServer> mServer;
    unsigned short mPort = 0;
    std::mutex mHelpersMutex;
    std::vector<std::thread> mHelpers;
};

TEST_F(HttpServerTest, ConstructionFailureCarriesSystemText)
{
    startServer();
    try {
        HttpServer second("127.0.0.1", std::to_string(mPort), 2, &mHandler);
        FAIL() << "bound a port in use";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find("in use")) << error.what();
    }
}

TEST_F(HttpServerTest, KeepAliveAsTheRequestAsks)
{
    startServer();
    struct Case {
        const char* version;
        const char* connectionHeader;
        bool staysOpen;
    };
    const Case cases[] = {
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: Keep-Alive\r\n", true},
        {"HTTP/1.0", "Connection: keep-alive\r\n", false},
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "Connection: close\r\n", false},
        {"HTTP/1.1", "connection: close\r\n", false},
        {"HTTP/1.1", "Connection: Close\r\n", true},
        {"HTTP/2.0", "Connection: close\r\n", true},
        {"HTTP/0.9", "Connection: Keep-Alive\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.connectionHeader);
        HttpTestClient client(mPort);
        ASSERT_TRUE(
            client.send(std::string("GET /hello?x=1 ") + c.version + "\r\nHost: h\r\n" + c.connectionHeader + "\r\n"));
        EXPECT_EQ(echoReply("/hello", ""), client.readReply(kWaitMs));
        if (!c.staysOpen) {
            bool closed = false;
            EXPECT_EQ("", client.readUntilClosed(kWaitMs, &closed));
            EXPECT_TRUE(closed);
            continue;
        }
        EXPECT_TRUE(client.staysQuiet(200));
        ASSERT_TRUE(client.send("GET /second HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(echoReply("/second", ""), client.readReply(kWaitMs));
    }
    EXPECT_EQ("127.0.0.1", mHandler.seen().at(0).remote);
}

TEST_F(HttpServerTest, RefusedHeadsGetStockRepliesAndNeverReachTheHandler)
{
    startServer();
    const std::string badRequest = stockPage(400, "Bad Request");
    struct Case {
        const char* name;
        std::string bytes;
        std::string reply;
    };
    const Case cases[] = {
        {"bare LF", "GET / HTTP/1.1\nHost: h\n\n", badRequest},
        {"no space after colon", "GET / HTTP/1.1\r\nHost:h\r\n\r\n", badRequest},
        {"lower-case version", "GET / http/1.1\r\n\r\n", badRequest},
        {"length with letters", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", badRequest},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", badRequest},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", badRequest},
        {"empty length", "POST / HTTP/1.1\r\ncontent-length: \r\n\r\n", badRequest},
        {"contradicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab", badRequest},
        {"head over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", badRequest},
        {"body over 1 MiB", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
         stockPage(413, "Request Entity Too Large")},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         stockPage(413, "Request Entity Too Large")},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         stockPage(501, "Not Implemented")},
        {"chunked, lower-case name", "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
         stockPage(501, "Not Implemented")},
        // Its decoded prefix would be another route.
        {"bad escape in the path", "GET /GenOrderSerial%zz?x=1 HTTP/1.1\r\n\r\n", badRequest},
        {"half an escape in the path", "GET /cb%0x HTTP/1.0\r\n\r\n", badRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestClient client(mPort);
        ASSERT_TRUE(client.send(c.bytes));
        bool closed = false;
        EXPECT_EQ(c.reply, client.readUntilClosed(kWaitMs, &closed));
        EXPECT_TRUE(closed);
    }
    // The largest accepted body still goes through.
    HttpTestClient client(mPort);
    const std::string body(1024 * 1024, 'b');
    ASSERT_TRUE(client.send("POST /big HTTP/1.0\r\nContent-Length: 1048576\r\n\r\n" + body));
    EXPECT_EQ(echoReply("/big", body), client.readReply(kWaitMs));
    ASSERT_TRUE(mHandler.waitFor(1, kWaitMs));
    EXPECT_EQ(1u, mHandler.seen().size());
}

TEST_F(HttpServerTest, ExpectGetsTheInterimAnswerFirst)
{
    startServer();
    const std::string interim = "HTTP/1.1 100 (Continue)\r\n\r\n";
    {
        // Body in the same segment as the head.
        HttpTestClient client(mPort);
        ASSERT_TRUE(client.send("POST /e HTTP/1.0\r\nExpect: anything\r\nContent-Length: 5\r\n\r\nhello"));
        EXPECT_EQ(interim, client.readBytes(interim.size(), kWaitMs));
        EXPECT_EQ(echoReply("/e", "hello"), client.readReply(kWaitMs));
    }
    {
        // The usual exchange: the body only after the interim answer.
        HttpTestClient client(mPort);
        ASSERT_TRUE(client.send("POST /e HTTP/1.0\r\nexpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
        EXPECT_EQ(interim, client.readBytes(interim.size(), kWaitMs));
        ASSERT_TRUE(client.send("world"));
        EXPECT_EQ(echoReply("/e", "world"), client.readReply(kWaitMs));
    }
    {
        HttpTestClient client(mPort);
        ASSERT_TRUE(client.send("POST /e HTTP/1.0\r\nExpect: 100-continue\r\n\r\n"));
        EXPECT_EQ(echoReply("/e", ""), client.readUntilClosed(kWaitMs));
    }
}

TEST_F(HttpServerTest, PiecesMakeExactlyOneRequestAndExtraBytesStartTheNext)
{
    startServer();
    std::string body(20000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 7);
    }
    const std::string head = "POST /pieces HTTP/1.1\r\ncontent-length: 20000\r\nHost: h\r\n\r\n";
    HttpTestClient client(mPort);
    for (char byte : head) {
        ASSERT_TRUE(client.send(std::string(1, byte)));
    }
    for (size_t at = 0; at < body.size(); at += 4999) {
        ASSERT_TRUE(client.send(body.substr(at, 4999)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(echoReply("/pieces", body), client.readReply(kWaitMs));

    // Two requests in one segment: the body ends where its length says.
    ASSERT_TRUE(client.send("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(echoReply("/a", "abc"), client.readReply(kWaitMs));
    EXPECT_EQ(echoReply("/b", ""), client.readReply(kWaitMs));

    // A long run of pipelined requests is answered in order.
    std::string run;
    for (int i = 0; i < 300; ++i) {
        run += "GET /r" + std::to_string(i) + " HTTP/1.1\r\n\r\n";
    }
    ASSERT_TRUE(client.send(run));
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(echoReply("/r" + std::to_string(i), ""), client.readReply(kWaitMs));
    }

    ASSERT_TRUE(mHandler.waitFor(303, kWaitMs));
    const auto seen = mHandler.seen();
    ASSERT_EQ(303u, seen.size());
    EXPECT_EQ(body, seen[0].body);
    EXPECT_EQ("POST", seen[1].method);
    EXPECT_EQ("abc", seen[1].body);
    EXPECT_EQ("GET", seen[2].method);
    EXPECT_EQ(0, mHandler.damaged());
}

TEST_F(HttpServerTest, AnswerFromAnotherThreadLater)
{
    // The idle time-out must not touch a connection the handler holds.
    startServer(500);
    mHandler.behaviour = [this](HttpConnection* connection, HttpRequest& request) {
        const std::string path = request.mUri;
        startHelper([connection, path] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            HttpReply reply = HttpReply::buildReply(HttpReply::ST_Accepted, "late " + path, "text/plain");
            connection->write(reply);
            connection->write(HttpReply::stockReply(HttpReply::ST_NotFound));
            connection->release();
        });
    };
    HttpTestClient client(mPort);
    ASSERT_TRUE(client.send("GET /slow HTTP/1.0\r\n\r\n"));
    bool closed = false;
    EXPECT_EQ("HTTP/1.0 202 Accepted\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n\r\nlate /slow",
              client.readUntilClosed(kWaitMs, &closed));
    EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, ARequestReleasedWithoutAnAnswerClosesItsConnectionAtOnce)
{
    // The default request time-out: a connection left waiting for the next
    // request would stay open far past the test's bound.
    startServer();
    mHandler.behaviour = [this](HttpConnection* connection, HttpRequest& request) {
        if (request.mUri == "/answer") {
            connection->write(HttpReply::stockReply(HttpReply::ST_Ok));
            connection->release();
        } else if (request.mUri == "/later") {
            startHelper([connection] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                connection->release();
            });
        } else {
            connection->release();
        }
    };
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n";
    const std::string interim = "HTTP/1.1 100 (Continue)\r\n\r\n";
    struct Case {
        const char* what;
        std::string requests;
        // What arrives before the close, and how many requests were handled.
        std::string before;
        size_t handled;
    };
    const Case cases[] = {
        {"closing request", "GET /silent HTTP/1.0\r\n\r\n", "", 1},
        {"keep-alive, released in onRequest", "GET /silent HTTP/1.1\r\n\r\n", "", 1},
        {"keep-alive, released on another thread", "GET /later HTTP/1.1\r\n\r\n", "", 1},
        {"keep-alive with its interim answer",
         "POST /silent HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi", interim, 1},
        // The earlier answer still goes out; the request behind the silent
        // one is never handled, so no answer can be taken for the silent one's.
        {"pipelined behind an answer",
         "GET /answer HTTP/1.1\r\n\r\nGET /silent HTTP/1.1\r\n\r\nGET /answer HTTP/1.1\r\n\r\n", answer, 2},
    };
    size_t handled = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestClient client(mPort);
        ASSERT_TRUE(client.send(c.requests));
        bool closed = false;
        EXPECT_EQ(c.before, client.readUntilClosed(kWaitMs, &closed));
        EXPECT_TRUE(closed) << "the connection waited for a next request";
        handled += c.handled;
        EXPECT_EQ(handled, mHandler.seen().size());
    }

    // An answered request keeps its connection for the next one.
    HttpTestClient client(mPort);
    ASSERT_TRUE(client.send("GET /answer HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(answer, client.readReply(kWaitMs));
    EXPECT_TRUE(client.staysQuiet(300));
    ASSERT_TRUE(client.send("GET /answer HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(answer, client.readReply(kWaitMs));
    ASSERT_TRUE(client.send("GET /later HTTP/1.1\r\n\r\n"));
    bool closed = false;
    EXPECT_EQ("", client.readUntilClosed(kWaitMs, &closed));
    EXPECT_TRUE(closed);
}

TEST_F(HttpServerTest, StalledConnectionsAreClosedAfterTheIdleTimeOut)
{
    startServer(300);
    const std::string stalls[] = {"", "GET / HTTP/1.1\r\nHo", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"};
    for (const std::string& bytes : stalls) {
        SCOPED_TRACE(bytes);
        HttpTestClient client(mPort);
        ASSERT_TRUE(client.send(bytes));
        const auto started = std::chrono::steady_clock::now();
        bool closed = false;
        EXPECT_EQ("", client.readUntilClosed(kWaitMs, &closed));
        EXPECT_TRUE(closed);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    }
    // A kept connection is timed out between requests too.
    HttpTestClient client(mPort);
    ASSERT_TRUE(client.send("GET /k HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(echoReply("/k", ""), client.readReply(kWaitMs));
    bool closed = false;
    client.readUntilClosed(kWaitMs, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(1u, mHandler.seen().size());
}

TEST_F(HttpServerTest, EachReplyFollowsTheConnectionSettingOfItsOwnRequest)
{
    startServer();
    const std::string closing = "Connection: close\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string replies;
        bool staysOpen;
    };
    const Case cases[] = {
        {"kept, then close", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n" + closing + "\r\n",
         echoReply("/a", "") + echoReply("/b", ""), false},
        {"kept, then 1.0", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.0\r\n\r\n", echoReply("/a", "") + echoReply("/b", ""),
         false},
        {"close, then kept", "GET /a HTTP/1.1\r\n" + closing + "\r\nGET /b HTTP/1.1\r\n\r\n", echoReply("/a", ""),
         false},
        {"kept, then kept", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", echoReply("/a", "") + echoReply("/b", ""),
         true},
    };
    // The pipelined head is read while the first reply is still going out,
    // so each case runs several times to meet that ordering.
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            HttpTestClient client(mPort);
            ASSERT_TRUE(client.send(c.bytes));
            if (c.staysOpen) {
                EXPECT_EQ(c.replies, client.readBytes(c.replies.size(), kWaitMs));
                EXPECT_TRUE(client.staysQuiet(20));
                continue;
            }
            bool closed = false;
            ASSERT_EQ(c.replies, client.readUntilClosed(kWaitMs, &closed));
            EXPECT_TRUE(closed);
        }
    }
}

// Sends `request`, shuts its own sending side down and reads until the server
// closes; what arrived, and in `closed` whether the close came in time.
std::string halfClosedExchange(unsigned short port, const std::string& request, int timeoutMs, bool* closed)
{
    *closed = false;
    HttpTestClient client(port);
    if (!client.send(request) || !client.shutdownSending()) {
        return std::string();
    }
    return client.readUntilClosed(timeoutMs, closed);
}

TEST_F(HttpServerTest, APeerThatStopsSendingStillGetsWholeLargeReplies)
{
    startServer();
    // Larger than the socket buffers, so the reply is still going out when
    // the connection reads the end of the peer's stream.
    std::string large(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + i % 23);
    }
    mHandler.behaviour = [&large](HttpConnection* connection, HttpRequest& request) {
        connection->write(HttpReply::buildReply(HttpReply::ST_Ok, request.mUri + large, "text/plain"));
        connection->release();
    };
    auto reply = [&large](const std::string& path) {
        const std::string content = path + large;
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
               "\r\nContent-Type: text/plain\r\n\r\n" + content;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string replies;
    };
    const Case cases[] = {
        {"one kept request", "GET /one HTTP/1.1\r\n\r\n", reply("/one")},
        {"two kept requests", "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n", reply("/one") + reply("/two")},
        {"kept, then close", "GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\nConnection: close\r\n\r\n",
         reply("/one") + reply("/two")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        const std::string received = halfClosedExchange(mPort, c.bytes, 4 * kWaitMs, &closed);
        EXPECT_EQ(c.replies.size(), received.size());
        EXPECT_TRUE(c.replies == received);
        EXPECT_TRUE(closed);
    }
}

TEST_F(HttpServerTest, ARequestMustArriveWholeWithinItsDeadline)
{
    const int timeoutMs = 1500;
    startServer(timeoutMs);
    const std::string head = "POST /slowly HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n";
    const std::string body = "0123456789ab";
    // Sends the request in 24 pieces, `gapMs` apart.
    auto trickle = [&](HttpTestClient& client, int gapMs) {
        for (const std::string& part : {head, body}) {
            const size_t pieces = 12;
            const size_t size = (part.size() + pieces - 1) / pieces;
            for (size_t at = 0; at < part.size(); at += size) {
                if (!client.send(part.substr(at, size))) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            }
        }
    };
    {
        // Slow pieces, but the whole request within the deadline.
        HttpTestClient client(mPort);
        trickle(client, 20);
        EXPECT_EQ(echoReply("/slowly", body), client.readReply(kWaitMs));
    }
    {
        // Every piece well within the time-out, the whole request not: each
        // byte must not push the deadline back.
        HttpTestClient client(mPort);
        trickle(client, 150);
        bool closed = false;
        EXPECT_EQ("", client.readUntilClosed(kWaitMs, &closed));
        EXPECT_TRUE(closed);
    }
    ASSERT_TRUE(mHandler.waitFor(1, kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, mHandler.seen().size());
}

TEST_F(HttpServerTest, ConnectionsOverTheLimitAreClosedAtOnceAndCounted)
{
    startServer(HttpServer::kDefaultRequestTimeoutMs, 3);
    std::vector<std::unique_ptr<HttpTestClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.emplace_back(new HttpTestClient(mPort));
        // Answered, so the server has counted it; kept open.
        ASSERT_TRUE(open.back()->send("GET /kept HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(echoReply("/kept", ""), open.back()->readReply(kWaitMs));
    }
    // The report line comes a period after the first closing.
    CaptureStdout capture;
    for (int i = 0; i < 2; ++i) {
        HttpTestClient over(mPort);
        over.send("GET /over HTTP/1.1\r\n\r\n");
        bool closed = false;
        EXPECT_EQ("", over.readUntilClosed(kWaitMs, &closed));
        EXPECT_TRUE(closed);
    }
    // A connection that goes makes room for the next.
    open.pop_back();
    std::string reply;
    for (int attempt = 0; attempt < 50 && reply.empty(); ++attempt) {
        HttpTestClient next(mPort);
        next.send("GET /next HTTP/1.0\r\n\r\n");
        reply = next.readUntilClosed(kWaitMs);
        if (reply.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(echoReply("/next", ""), reply);

    // One line for the closings of a period, not one per connection.
    std::string log;
    for (int i = 0; i < 80 && log.find("closed at once") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log += capture.take();
    }
    // The two above, and any attempt of the loop made before the room was seen.
    const std::string marker = "][ERROR][HttpServer] ";
    const size_t at = log.find(marker);
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_GE(std::atoi(log.c_str() + at + marker.size()), 2) << log;
    EXPECT_NE(std::string::npos,
              log.find(" connections closed at once: 3 HTTP connections were open, the limit (in 5 s).\n"))
        << log;
    EXPECT_EQ(log.find(marker), log.rfind(marker)) << "one line per period";
}

// What the server logged until `text` shows (a report comes a period after
// the first refusal of that period), or after 8 s.
std::string logUntil(CaptureStdout& capture, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::string log = capture.take();
    while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log += capture.drainUnflushed();
    }
    return log;
}

// What a connection gets for a request: "" and `closed` when the server
// closes it at once, before it reads a byte of it.
std::string answerOf(HttpTestClient& client, const std::string& path, bool* closed)
{
    client.send("GET " + path + " HTTP/1.0\r\n\r\n");
    return client.readUntilClosed(kWaitMs, closed);
}

// One HTTP/1.0 request on a new connection from `source`; the whole answer.
std::string askFrom(unsigned short port, const char* source, const std::string& path)
{
    HttpTestClient client(port, source);
    return answerOf(client, path, nullptr);
}

// Failures inside a capture of stdout would go to the capture: each test
// below records what it saw and checks it after the capture ends.
TEST_F(HttpServerTest, OneAddressHoldsAtMostItsShareOfTheConnections)
{
    startServer(HttpServer::kDefaultRequestTimeoutMs, 6, 3);
    const std::string line = " connections closed at once: their address had 3 HTTP connections open, the limit per "
                             "address; the last from 127.0.0.2 (in 5 s).\n";
    std::vector<std::string> held;
    std::vector<std::pair<std::string, bool>> over;
    std::string other, again, log;
    {
        CaptureStdout capture;
        // 127.0.0.2 takes its share: connections answered and kept open.
        std::vector<std::unique_ptr<HttpTestClient>> holders;
        for (int i = 0; i < 3; ++i) {
            holders.emplace_back(new HttpTestClient(mPort, "127.0.0.2"));
            holders.back()->send("GET /held HTTP/1.1\r\n\r\n");
            held.push_back(holders.back()->readReply(kWaitMs));
        }
        // More from it, kept open by the peer, are closed at once, though
        // the server has room...
        std::vector<std::unique_ptr<HttpTestClient>> overs;
        for (int i = 0; i < 3; ++i) {
            overs.emplace_back(new HttpTestClient(mPort, "127.0.0.2"));
            overs.back()->send("GET /over HTTP/1.1\r\n\r\n");
            bool closed = false;
            const std::string answer = overs.back()->readUntilClosed(kWaitMs, &closed);
            over.emplace_back(answer, closed);
        }
        // ...which another caller still gets.
        other = askFrom(mPort, "127.0.0.1", "/other");
        // A connection that goes makes room for its address again.
        holders.pop_back();
        for (int attempt = 0; attempt < 50 && again.empty(); ++attempt) {
            again = askFrom(mPort, "127.0.0.2", "/again");
            if (again.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        log = logUntil(capture, line);
    }
    for (const std::string& reply : held) {
        EXPECT_EQ(echoReply("/held", ""), reply);
    }
    for (const auto& answer : over) {
        EXPECT_EQ("", answer.first);
        EXPECT_TRUE(answer.second);
    }
    EXPECT_EQ(echoReply("/other", ""), other);
    EXPECT_EQ(echoReply("/again", ""), again);
    for (const Seen& seen : mHandler.seen()) {
        EXPECT_NE("/over", seen.uri);
    }
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    EXPECT_EQ(std::string::npos, log.find("HTTP connections were open, the limit (in")) << log;
}

TEST_F(HttpServerTest, TheAddressFilterClosesRefusedCallersAtAccept)
{
    std::mutex mutex;
    std::set<std::string> listed = {"127.0.0.1"};
    startServer(HttpServer::kDefaultRequestTimeoutMs, 4, 4, [&](const std::string& address) {
        if (address == "127.0.0.3") {
            throw std::runtime_error("cannot check");
        }
        std::lock_guard<std::mutex> lock(mutex);
        return listed.count(address) != 0;
    });
    const std::string line = " connections closed at once: their address may not use this port; the last from 127.0.0.";
    std::vector<std::pair<std::string, bool>> unlistedAnswers;
    std::string listedAnswer, afterChange, log;
    size_t seenBeforeChange = 0;
    {
        CaptureStdout capture;
        // Twice the server's limit of unlisted callers, all kept open by
        // their peers: none is read, none holds a slot.
        std::vector<std::unique_ptr<HttpTestClient>> unlisted;
        for (int i = 0; i < 8; ++i) {
            unlisted.emplace_back(new HttpTestClient(mPort, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
            bool closed = false;
            const std::string answer = answerOf(*unlisted.back(), "/unlisted", &closed);
            unlistedAnswers.emplace_back(answer, closed);
        }
        listedAnswer = askFrom(mPort, "127.0.0.1", "/listed");
        seenBeforeChange = mHandler.seen().size();
        // The filter is asked at each accept, so a change shows at once.
        {
            std::lock_guard<std::mutex> lock(mutex);
            listed.insert("127.0.0.2");
        }
        afterChange = askFrom(mPort, "127.0.0.2", "/now");
        log = logUntil(capture, line);
    }
    for (const auto& answer : unlistedAnswers) {
        EXPECT_EQ("", answer.first);
        EXPECT_TRUE(answer.second);
    }
    EXPECT_EQ(echoReply("/listed", ""), listedAnswer);
    EXPECT_EQ(1u, seenBeforeChange);
    EXPECT_EQ(echoReply("/now", ""), afterChange);
    const std::string marker = "][ERROR][HttpServer] ";
    const size_t at = log.find(marker);
    ASSERT_NE(std::string::npos, at) << log;
    EXPECT_EQ(8, std::atoi(log.c_str() + at + marker.size())) << log;
    EXPECT_NE(std::string::npos, log.find(line)) << log;
}

// A throw out of onRequest ends that request, however far the handler got
// with its handle; the server goes on serving.
TEST_F(HttpServerTest, AHandlerThatThrowsEndsOnlyItsRequest)
{
    startServer();
    // Handles the handler still holds when it throws are released at the
    // end; the threads it hands a handle to are joined there.
    enum HandleUse { HU_Held, HU_AnsweredFirst, HU_KeptByAnotherThread };
    std::mutex heldMutex;
    std::vector<HttpConnection*> held;
    std::vector<std::thread> keepers;
    // The exception's text is logged as data: its line breaks cannot start a
    // line of their own.
    const std::string kStandardLine =
        "Request /throw from 127.0.0.1 ended: its handler threw: bad\\r\\n[ LOG ][forged] line.\n";
    const std::string kOtherLine =
        "Request /throw from 127.0.0.1 ended: its handler threw: an exception that is not a std::exception.\n";
    struct Case {
        const char* name;
        bool standard;
        HandleUse use;
        std::string reply;
        std::string logged;
    } cases[] = {
        {"std::exception, handle held", true, HU_Held, stockPage(500, "Internal Server Error"), kStandardLine},
        {"other type, handle held", false, HU_Held, stockPage(500, "Internal Server Error"), kOtherLine},
        {"answered before the throw", true, HU_AnsweredFirst, echoReply("/throw", ""), kStandardLine},
        {"handle answered later elsewhere", false, HU_KeptByAnotherThread, stockPage(500, "Internal Server Error"),
         kOtherLine},
    };
    // Set once: the case in force is handed over through an atomic, which
    // orders it for the I/O thread as the socket alone would not.
    std::atomic<const Case*> current(nullptr);
    mHandler.behaviour = [&current, &heldMutex, &held, &keepers](HttpConnection* connection, HttpRequest& request) {
        const Case* now = current.load();
        if (now == nullptr || request.mUri != "/throw") {
            connection->write(HttpReply::stockReply(HttpReply::ST_Ok));
            connection->release();
            return;
        }
        const Case& c = *now;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            if (c.use == HU_AnsweredFirst) {
                HttpReply reply;
                reply.mHeaders.push_back(HttpHeader{"X-Path", request.mUri});
                reply.mContent = "body:";
                connection->write(reply);
            }
            if (c.use != HU_KeptByAnotherThread) {
                held.push_back(connection);
            } else {
                keepers.emplace_back([connection] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    connection->write(HttpReply::buildReply(HttpReply::ST_Accepted, "late", "text/plain"));
                    connection->release();
                });
            }
        }
        if (c.standard) {
            throw std::runtime_error("bad\r\n[ LOG ][forged] line");
        }
        throw 42;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current.store(&c);
        std::string reply, log;
        bool closed = false;
        {
            // Failures are reported after the capture ends.
            CaptureStdout capture;
            HttpTestClient client(mPort);
            // Keep-alive asked for: the connection still closes after a throw.
            client.send("GET /throw?x=1 HTTP/1.1\r\n\r\n");
            reply = client.readUntilClosed(kWaitMs, &closed);
            log = capture.take();
        }
        EXPECT_EQ(c.reply, reply);
        EXPECT_TRUE(closed);
        EXPECT_NE(std::string::npos, log.find("[ERROR][HttpServer] " + c.logged)) << log;
        EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
    }
    current.store(nullptr);
    {
        // A late release of an abandoned request's handle changes nothing.
        std::lock_guard<std::mutex> lock(heldMutex);
        for (std::thread& keeper : keepers) {
            keeper.join();
        }
        for (HttpConnection* connection : held) {
            connection->write(HttpReply::stockReply(HttpReply::ST_Accepted));
            connection->release();
        }
    }
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n",
              askFrom(mPort, "127.0.0.1", "/after"));
}

// Open socket descriptors of this process.
size_t openSockets()
{
    size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).compare(0, 7, "socket:") == 0) {
            ++count;
        }
    }
    return count;
}

TEST_F(HttpServerTest, ARefusalThatCannotBeWrittenClosesItsSocketAtOnce)
{
    startServer();
    const size_t before = openSockets();
    // Each peer sends a malformed head and resets the connection at once, so
    // the refusal often meets a reset socket; whether its write fails or
    // not, the socket must not wait for the request deadline.
    for (int i = 0; i < 30; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(mPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        const std::string bad = "GET / HTTP/1.1\nHost: h\n\n";
        ASSERT_EQ(static_cast<ssize_t>(bad.size()), ::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL));
        linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(fd);
    }
    size_t now = openSockets();
    for (int i = 0; i < 100 && now > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = openSockets();
    }
    EXPECT_LE(now, before);
}

TEST_F(HttpServerTest, StoppingWithOpenConnectionsClosesThem)
{
    startServer();
    HttpTestClient idle(mPort);
    HttpTestClient halfway(mPort);
    ASSERT_TRUE(halfway.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab"));
    ASSERT_TRUE(idle.send("GET /k HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(echoReply("/k", ""), idle.readReply(kWaitMs));
    mServer->stop();
    mServer.reset();
    for (HttpTestClient* client : {&idle, &halfway}) {
        bool closed = false;
        EXPECT_EQ("", client->readUntilClosed(kWaitMs, &closed));
        EXPECT_TRUE(closed);
    }
}

TEST_F(HttpServerTest, ParametersReachTheHandler)
{
    startServer();
    HttpTestClient client(mPort);
    const std::string body = "b=2&v=a%26b%3Dc&q=x+y";
    ASSERT_TRUE(client.send("POST /p%61th?q=1&r=%3F HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(echoReply("/path", body), client.readReply(kWaitMs));
    ASSERT_TRUE(mHandler.waitFor(1, kWaitMs));
    const std::map<std::string, std::string> expected = {{"b", "2"}, {"q", "x y"}, {"r", "?"}, {"v", "a&b=c"}};
    EXPECT_EQ(expected, mHandler.seen()[0].parameters);
}

// Watches /tmp for the multipart parser's temporary files.
class TempFileWatch {
public:
    TempFileWatch() : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (mFd >= 0) {
            inotify_add_watch(mFd, "/tmp", IN_CREATE | IN_DELETE);
        }
    }
    ~TempFileWatch()
    {
        if (mFd >= 0) {
            close(mFd);
        }
    }
    bool ok() const { return mFd >= 0; }

    // Our files created and deleted since the watch began. Another program
    // (a fuzzer of the same parser) may make such files all the time, so the
    // reading stops after a while, and a file seen made but not seen removed
    // counts as removed once it is gone: ours went before the reply was
    // written, and one left behind stays.
    void collect(std::set<std::string>& created, std::set<std::string>& deleted)
    {
        alignas(inotify_event) char buffer[8192];
        pollfd descriptor{mFd, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline && poll(&descriptor, 1, 100) > 0) {
            ssize_t n = read(mFd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                std::string name = event->len > 0 ? event->name : "";
                if (name.compare(0, 14, "FormData_Temp_") == 0) {
                    ((event->mask & IN_CREATE) ? created : deleted).insert(name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        for (const std::string& name : created) {
            const std::string path = "/tmp/" + name;
            for (int tries = 0; tries < 20 && deleted.count(name) == 0; ++tries) {
                if (access(path.c_str(), F_OK) != 0) {
                    deleted.insert(name);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
    }

private:
    int mFd;
};

TEST_F(HttpServerTest, CurlMultipartUploadParsesAndLeavesNoTemporaryFile)
{
    startServer();
    char path[] = "/tmp/http-upload-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(11, write(fd, "file\0bytes\n", 11));
    close(fd);

    TempFileWatch watch;
    ASSERT_TRUE(watch.ok());
    const std::string command = "curl -s -m 5 -F 'name=two words' -F 'up=@" + std::string(path) +
                                ";filename=report.bin' 'http://127.0.0.1:" + std::to_string(mPort) +
                                "/upload?z=1&name=query' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    unlink(path);
    EXPECT_EQ("body:", output.substr(0, 5));
    ASSERT_TRUE(mHandler.waitFor(1, kWaitMs));
    const std::map<std::string, std::string> expected = {{"name", "two words"}, {"up", "report.bin"}, {"z", "1"}};
    EXPECT_EQ(expected, mHandler.seen()[0].parameters);

    std::set<std::string> created;
    std::set<std::string> deleted;
    watch.collect(created, deleted);
    // Other suites may upload at the same time; every file made is gone.
    EXPECT_FALSE(created.empty());
    for (const std::string& name : created) {
        EXPECT_EQ(1u, deleted.count(name)) << name;
    }
}

TEST_F(HttpServerTest, APortThatCannotBeOpenedIsNamedWithTheSystemsReason)
{
    startServer();
    CaptureStdout capture;
    EXPECT_THROW(HttpServer("127.0.0.1", std::to_string(mPort), 2, &mHandler), std::runtime_error);
    const std::string log = capture.take();
    EXPECT_NE(std::string::npos, log.find("][ERROR][HttpServer] Listening on 127.0.0.1:" + std::to_string(mPort) +
                                          " failed (bind): Address already in use\n"))
        << log;
}

}  // namespace
