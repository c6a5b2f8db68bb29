/*
 * Runs Engine::Net::Server end to end over loopback TCP against GameServerPeer clients, one
 * behaviour per test. A replacement for send lets a test make the service's own sends fail with
 * EAGAIN for a set number of calls. Service owns a server on a free port and records every (client
 * ID, event) callback under a mutex; its helpers poll that record and recvData with deadlines
 * instead of fixed waits. Many tests capture stdout and search it for the exact log lines the
 * server prints. The tests cover framing, ring wrap, compression, disconnects, size limits,
 * refusals, back-pressure, ID numbering, address lists, login deadlines and bind failures.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureStdout.h"
#include "GameServerPeer.h"
#include "Net/ServerImpl.h"
#include "NetServer.h"

namespace {

// While a port is set, the next gRefusedSends sends on sockets whose local
// port is that port (the service's side of its connections) fail with EAGAIN,
// as when the socket's send buffer is full.
std::atomic<int> gRefusePort(0);
// Each refused send takes one from this count; at zero, sends on the refused port pass again.
std::atomic<int> gRefusedSends(0);

}  // namespace

// Every send of this program passes here; all but the refused ones go on to
// the system call unchanged.
extern "C" ssize_t send(int fd, const void* data, size_t n, int flags)
{
    // The port is read once per call; zero, the resting value, lets every send straight through
    // without a getsockname call.
    int port = gRefusePort.load();
    if (port != 0) {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        // Only sockets whose local port is the service port match, which are the accepted
        // connections; a peer's socket has its own local port, so peers keep sending normally.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == port) {
            int left = gRefusedSends.load();
            // compare_exchange_weak reloads `left` when it fails, so concurrent senders together
            // never take more refusals than were stored, and the loop ends once the count is zero.
            while (left > 0) {
                if (gRefusedSends.compare_exchange_weak(left, left - 1)) {
                    errno = EAGAIN;
                    return -1;
                }
            }
        }
    }
    // Goes to the system call directly, since this function replaces the library's send; sendto
    // with no address on a connected socket behaves as send.
    return static_cast<ssize_t>(syscall(SYS_sendto, fd, data, n, flags, nullptr, 0));
}

namespace {

using Engine::Net::SE_Connected;
using Engine::Net::SE_Disconnected;

// Default time limit for waiting on events and frames.
const int kWaitMs = 3000;

// Uses the steady clock so that deadlines do not move if the wall clock is changed.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A service on a free port and a main loop that polls it as the programs do;
// the callback records (client ID, event) pairs.
class Service {
public:
    // `configure` runs between setCallback and startService.
    explicit Service(int maxClient = 16, int packSize = 2 * 1024 * 1024, int sendSize = 1024 * 1024,
                     int recvSize = 1024 * 1024, bool compress = true,
                     const std::function<void(Engine::Net::Server&)>& configure = nullptr)
        : mServer(new Engine::Net::Server(maxClient, packSize, sendSize, recvSize, false, compress))
    {
        // The callback is set before the service starts, so the SE_Connected of the very first
        // connection is recorded.
        mServer->setCallback(this, &Service::onEvent);
        if (configure) {
            configure(*mServer);
        }
        // A port found free can be taken before startService binds it, so up to five ports are
        // tried; if all fail mPort stays 0, which tests check.
        for (int attempt = 0; attempt < 5 && mPort == 0; ++attempt) {
            uint16_t port = pickFreePort();
            if (port != 0 && mServer->startService(port)) {
                mPort = port;
            }
        }
    }

    // The server raises the last disconnects while it is destroyed.
    ~Service() { mServer.reset(); }

    Engine::Net::Server& server() { return *mServer; }
    uint16_t port() const { return mPort; }

    // Connects a peer and waits for its SE_Connected; returns its client ID
    // or -1.
    int connect(GameServerPeer& peer, int receiveBuffer = 0)
    {
        // Events already recorded are skipped, so an SE_Connected left by an earlier peer is not
        // mistaken for this one.
        size_t seen = events().size();
        if (!peer.connect(mPort, receiveBuffer)) {
            return -1;
        }
        int64_t deadline = nowMs() + kWaitMs;
        while (nowMs() < deadline) {
            // A fresh copy is taken under the lock on every pass, since the callback may append
            // while the test reads.
            std::vector<std::pair<int, int>> all = events();
            for (size_t i = seen; i < all.size(); ++i) {
                if (all[i].second == SE_Connected) {
                    return all[i].first;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }

    // Scans the whole record, so an event that happened before the call makes it return true at
    // once.
    bool waitEvent(int clientID, int event, int timeoutMs = kWaitMs)
    {
        int64_t deadline = nowMs() + timeoutMs;
        while (nowMs() < deadline) {
            for (const auto& e : events()) {
                if (e.first == clientID && e.second == event) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Polls recvData like a main loop until a frame comes or time runs out.
    std::optional<std::string> receive(int clientID, int timeoutMs = kWaitMs)
    {
        int64_t deadline = nowMs() + timeoutMs;
        // A do-while, so even a zero timeout polls recvData once.
        do {
            Engine::Int32 length = -1;
            void* data = mServer->recvData(clientID, length);
            if (data != nullptr) {
                // The bytes are copied out at once, so the result does not depend on how long the
                // returned pointer stays valid.
                return std::string(static_cast<const char*>(data), static_cast<size_t>(length));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (nowMs() < deadline);
        return std::nullopt;
    }

    std::vector<std::pair<int, int>> events()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }

private:
    // Static trampoline: `param` is the Service given to setCallback, and the lock orders appends
    // against events() on the test thread.
    static void onEvent(void* param, Engine::Int32 clientID, Engine::Int32 event)
    {
        Service* self = static_cast<Service*>(param);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mEvents.emplace_back(clientID, event);
    }

    // Declared first, so by default it would be destroyed last, after mEvents and mMutex; the
    // destructor resets it early because its teardown raises events that onEvent records.
    std::unique_ptr<Engine::Net::Server> mServer;
    uint16_t mPort = 0;
    std::mutex mMutex;
    std::vector<std::pair<int, int>> mEvents;
};

// Takes the low byte of each draw; the fixed seeds used by the tests make every payload
// repeatable.
std::string randomBytes(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

TEST(NetServer, InboundFramesArriveWholeAndInOrder)
{
    Service service;
    ASSERT_NE(0, service.port());
    // Payload sizes run from 1 to 40000 bytes, with control bytes in one, so both small and large
    // frames are framed.
    std::vector<std::string> payloads = {"a", "hello", std::string(3000, 'x'), "\x01\x02\x03", std::string(40000, 'q')};
    std::string stream;
    for (const std::string& p : payloads) {
        stream += plainFrame(p);
    }
    struct Case {
        const char* name;
        std::vector<size_t> cuts;  // write boundaries inside the stream
    } cases[] = {
        {"one write per frame", {}},
        {"all coalesced in one write", {stream.size()}},
        {"split inside headers and payloads", {1, 4, 8, 9, 500, 3010, 3013, 3016}},
        {"one byte at a time", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameServerPeer peer;
        int id = service.connect(peer);
        ASSERT_GT(id, 0);
        // No cuts: each frame is its own send.
        if (c.cuts.empty()) {
            for (const std::string& p : payloads) {
                ASSERT_TRUE(peer.sendFrame(p));
            }
        } else if (c.cuts == std::vector<size_t>{0}) {
            // Byte by byte for the small frames, then the rest at once.
            size_t smallEnd = plainFrame("a").size() + plainFrame("hello").size();
            for (size_t i = 0; i < smallEnd; ++i) {
                ASSERT_TRUE(peer.sendRaw(stream.substr(i, 1)));
                // The pause lets most single bytes arrive as reads of their own, so headers are
                // assembled across many reads.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            ASSERT_TRUE(peer.sendRaw(stream.substr(smallEnd)));
        } else {
            size_t from = 0;
            for (size_t cut : c.cuts) {
                // Each piece is the bytes between two cuts; for the coalesced case the only cut is
                // the stream's end, so the whole stream goes in one write and the remainder sent
                // after the loop is empty.
                ASSERT_TRUE(peer.sendRaw(stream.substr(from, cut - from)));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                from = cut;
            }
            ASSERT_TRUE(peer.sendRaw(stream.substr(from)));
        }
        for (const std::string& p : payloads) {
            std::optional<std::string> got = service.receive(id);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(p.size(), got->size());
            EXPECT_EQ(p, *got);
        }
        Engine::Int32 length = -1;
        // After the five payloads nothing more may come out: no frame is duplicated or invented.
        EXPECT_EQ(nullptr, service.server().recvData(id, length));
    }
}

TEST(NetServer, FramesWrappingTheReceiveRingArriveWhole)
{
    // A 4 KiB receive ring: frames of 1,000 to 1,500 bytes wrap its end
    // again and again, headers included.
    Service service(4, 64 * 1024, 64 * 1024, 4096);
    GameServerPeer peer;
    int id = service.connect(peer);
    ASSERT_GT(id, 0);
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        std::string payload = randomBytes(rng, 1000 + static_cast<size_t>(i * 37 % 500));
        ASSERT_TRUE(peer.sendFrame(payload));
        std::optional<std::string> got = service.receive(id);
        ASSERT_TRUE(got.has_value()) << i;
        ASSERT_EQ(payload, *got) << i;
    }
}

TEST(NetServer, OutgoingFramesDecodeAcrossRebuildsAndReconnectStartsFresh)
{
    Service service;
    GameServerPeer peer;
    int first = service.connect(peer);
    ASSERT_GT(first, 0);
    std::mt19937 rng(77);
    const int kPackets = 1500;
    std::vector<std::string> sent;
    int received = 0;
    for (int i = 0; i < kPackets; ++i) {
        // Every third payload is 1 to 2000 random bytes; the rest are short repetitive text plus
        // up to 39 random bytes, a mix that changes what the compressor sees.
        std::string payload = i % 3 == 0 ? randomBytes(rng, 1 + rng() % 2000)
                                         : "{\"id\":" + std::to_string(i) + ",\"name\":\"player" +
                                               std::to_string(rng() % 1000) + "\"}" + randomBytes(rng, rng() % 40);
        ASSERT_EQ(0,
                  service.server().sendDataDirect(first, payload.data(), static_cast<Engine::Int32>(payload.size())));
        sent.push_back(payload);
        // Keep the peer draining so that nothing piles up.
        if (i % 50 == 49) {
            // At i = 49 this reads frames 0 to 24, leaving 25 in flight, so sending and decoding
            // overlap without unbounded backlog.
            while (received <= i - 25) {
                std::optional<std::string> got = peer.receiveFrame();
                ASSERT_TRUE(got.has_value()) << "frame " << received;
                ASSERT_EQ(sent[static_cast<size_t>(received)], *got) << "frame " << received;
                ++received;
            }
        }
    }
    while (received < kPackets) {
        std::optional<std::string> got = peer.receiveFrame();
        ASSERT_TRUE(got.has_value()) << "frame " << received;
        ASSERT_EQ(sent[static_cast<size_t>(received)], *got) << "frame " << received;
        ++received;
    }
    // More than 20 rebuilds means decoding was checked across many dictionary resets, not just
    // within one.
    EXPECT_GT(peer.dictionaryRebuilds(), 20);

    // A reconnect gets a new ID and a fresh dictionary: the first stream is
    // exactly what a new coder makes.
    peer.close();
    // The first connection's disconnect is awaited so the next connect is a true reconnect to the
    // same service.
    ASSERT_TRUE(service.waitEvent(first, SE_Disconnected));
    GameServerPeer again;
    int second = service.connect(again);
    // IDs count upward; the old ID is not reused.
    EXPECT_GT(second, first);
    ASSERT_EQ(0, service.server().sendDataDirect(second, "ABABABA", 7));
    std::optional<std::string> got = again.receiveFrame();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ("ABABABA", *got);
    // The wire bytes of the first frame are compared whole; any coder state carried over from the
    // first connection would change them.
    EXPECT_EQ(std::string("\x04\x10\x42\x10\x11\x03\xFF\xF0\x00", 9), again.lastRawFrame());
}

TEST(NetServer, ConnectDisconnectAndShutdownByClientID)
{
    Service service;
    CaptureStdout capture;
    GameServerPeer a;
    GameServerPeer b;
    int idA = service.connect(a);
    int idB = service.connect(b);
    // A new server's counter starts at 0, so the first two connections get 1 and 2, as
    // nextClientID(0) = 1 below shows.
    EXPECT_EQ(1, idA);
    EXPECT_EQ(2, idB);

    // The peer closes: the disconnect carries its ID and the ID is gone.
    a.close();
    EXPECT_TRUE(service.waitEvent(idA, SE_Disconnected));
    // Once the disconnect is raised, the ID is unknown to both sendDataDirect and shutdownClient,
    // which return -1.
    EXPECT_EQ(-1, service.server().sendDataDirect(idA, "x", 1));
    EXPECT_EQ(-1, service.server().shutdownClient(idA));

    // The service closes: inbound data stop at once, a second shutdown fails.
    ASSERT_TRUE(b.sendFrame("pending"));
    // The pause lets "pending" reach the service first, so the null from recvData after shutdown
    // shows buffered data are dropped, not merely absent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(0, service.server().shutdownClient(idB));
    Engine::Int32 length = -1;
    EXPECT_EQ(nullptr, service.server().recvData(idB, length));
    EXPECT_EQ(-1, service.server().shutdownClient(idB));
    EXPECT_EQ(-1, service.server().sendDataDirect(idB, "x", 1));
    EXPECT_TRUE(service.waitEvent(idB, SE_Disconnected));
    EXPECT_TRUE(b.isClosed(kWaitMs));
    // An ID never issued is refused the same way.
    EXPECT_EQ(-1, service.server().shutdownClient(99));

    std::vector<std::pair<int, int>> expected = {
        {1, SE_Connected}, {2, SE_Connected}, {1, SE_Disconnected}, {2, SE_Disconnected}};
    // Exactly one event each for connect and disconnect, in this order: no duplicate disconnect
    // from the double shutdown.
    EXPECT_EQ(expected, service.events());
    std::string log = capture.take();
    EXPECT_NE(std::string::npos, log.find("[ LOG ][Network] New connection: ")) << log;
    EXPECT_NE(std::string::npos, log.find("[ERROR][Network] Connection is closed by remote, close it\n")) << log;
    EXPECT_NE(std::string::npos, log.find("[ LOG ][Network] Close connection: ")) << log;
}

TEST(NetServer, FramesSentBeforeThePeerClosesAreStillDelivered)
{
    Service service;
    GameServerPeer peer;
    int id = service.connect(peer);
    ASSERT_GT(id, 0);
    // All three frames go in one write and the peer closes right after, so the data and the close
    // can be seen in the same pass.
    ASSERT_TRUE(peer.sendRaw(plainFrame("one") + plainFrame("two") + plainFrame("three")));
    peer.close();
    // Let the work thread see the close before the main loop looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Buffered frames must outlive the remote close and come out before the connection is dropped
    // from the main loop's view.
    for (const char* expected : {"one", "two", "three"}) {
        std::optional<std::string> got = service.receive(id);
        ASSERT_TRUE(got.has_value()) << expected;
        EXPECT_EQ(expected, *got);
    }
    EXPECT_TRUE(service.waitEvent(id, SE_Disconnected));
}

TEST(NetServer, SendSizeLimits)
{
    Service service;
    GameServerPeer peer;
    int id = service.connect(peer);
    ASSERT_GT(id, 0);
    struct Case {
        int length;
        int result;
        bool forcedSendLine;
        bool tooLargeLine;
    } cases[] = {
        {32749, 0, false, false},
        {32750, 0, true, false},
        {Engine::Net::Server::kMaxPacketLength, 0, true, false},
        {Engine::Net::Server::kMaxPacketLength + 1, -1, false, true},
        {0, 0, false, false},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string payload = randomBytes(rng, static_cast<size_t>(c.length));
        std::string log;
        {
            CaptureStdout capture;
            EXPECT_EQ(c.result, service.server().sendDataDirect(id, payload.data(), c.length));
            // A line of our own ends the capture without waiting for one that never comes.
            printf("end of case\n");
            log = capture.take();
        }
        EXPECT_EQ(c.forcedSendLine,
                  log.find("[ERROR][Network] PackBuffer full, force send data...\n") != std::string::npos)
            << log;
        EXPECT_EQ(c.tooLargeLine, log.find("[ERROR][Network] Too large(" + std::to_string(c.length) +
                                           " bytes) data to pack.\n") != std::string::npos)
            << log;
        // Only accepted, non-empty payloads are expected on the wire.
        if (c.result == 0 && c.length > 0) {
            std::optional<std::string> got = peer.receiveFrame();
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(payload, *got);
        }
    }
    // Nothing else reached the wire: neither the refused nor the empty packet.
    EXPECT_FALSE(peer.receiveFrame(200).has_value());
    EXPECT_FALSE(peer.isClosed());
}

TEST(NetServer, ShortLengthFieldClosesOnlyThatConnection)
{
    Service service;
    GameServerPeer good;
    int goodID = service.connect(good);
    ASSERT_GT(goodID, 0);
    for (int length : {0, 1, 2}) {
        SCOPED_TRACE(length);
        GameServerPeer bad;
        int badID = service.connect(bad);
        ASSERT_GT(badID, 0);
        CaptureStdout capture;
        // Two bytes, the length value then zero, start the stream: a length field the service must
        // reject; the trailing junk must not be read as data.
        ASSERT_TRUE(bad.sendRaw(std::string{static_cast<char>(length), 0} + "junk"));
        // The good peer's frame, sent after the bad one, proves the other connection keeps
        // flowing.
        ASSERT_TRUE(good.sendFrame("still here " + std::to_string(length)));
        std::optional<std::string> got = service.receive(goodID);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ("still here " + std::to_string(length), *got);
        // The main loop may or may not poll the bad connection first.
        Engine::Int32 n = -1;
        // Null whether the main loop reached the bad connection before or after it was closed.
        EXPECT_EQ(nullptr, service.server().recvData(badID, n));
        EXPECT_TRUE(service.waitEvent(badID, SE_Disconnected));
        EXPECT_TRUE(bad.isClosed(kWaitMs));
        std::string log = capture.take();
        EXPECT_NE(std::string::npos, log.find("[ERROR][Network] Packet recived is invalid, close connection\n")) << log;
    }
    ASSERT_EQ(0, service.server().sendDataDirect(goodID, "ok", 2));
    std::optional<std::string> reply = good.receiveFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ("ok", *reply);
}

TEST(NetServer, ConnectionsBeyondMaxClientAreRefused)
{
    Service service(2);
    GameServerPeer a;
    GameServerPeer b;
    ASSERT_GT(service.connect(a), 0);
    ASSERT_GT(service.connect(b), 0);
    // Failures are noted while stdout is captured and reported after it, so
    // that their messages are not swallowed with the log.
    const std::string line = "[ERROR][Network] Max connection(2) reached.\n";
    // Counts every occurrence, restarting the search one byte past each match.
    auto countLines = [&line](const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    std::string log;
    int notRefused = -1;
    {
        CaptureStdout capture;
        // Up to 101 more connections must each be closed by the service; the loop stops at the
        // first that is not.
        for (int i = 0; i < 101 && notRefused < 0; ++i) {
            GameServerPeer refused;
            // Generous: on a loaded machine a connection may wait in the
            // listen backlog before the service gets to refuse it.
            if (!refused.connect(service.port()) || !refused.isClosed(4 * kWaitMs)) {
                notRefused = i;
            }
        }
        // The refused socket is closed before the line is written: the last
        // line may still be on its way.
        log = capture.take();
        // Keeps reading for up to kWaitMs more until the second line shows up.
        for (int64_t deadline = nowMs() + kWaitMs; countLines(log) < 2 && nowMs() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log += capture.take();
        }
    }
    ASSERT_EQ(-1, notRefused) << "connection " << notRefused << " was not refused";
    // 101 refusals are expected to produce exactly two lines, so a line is not written for every
    // refusal.
    EXPECT_EQ(2u, countLines(log)) << log.substr(0, 2000);
    // Refused connections never reach the callback; only the two admitted SE_Connected events
    // exist.
    EXPECT_EQ(2u, service.events().size());  // only the two admitted ones
    EXPECT_FALSE(a.isClosed());
}

TEST(NetServer, PeerThatStopsReadingIsDisconnectedWhileOthersFlow)
{
    // Small rings so that the cap is reached quickly.
    Service service(4, 64 * 1024, 64 * 1024, 64 * 1024);
    GameServerPeer stuck;
    GameServerPeer healthy;
    // The stuck peer is given a small receive buffer and never reads, so its outbound data back up
    // quickly.
    int stuckID = service.connect(stuck, 4096);
    int healthyID = service.connect(healthy);
    ASSERT_GT(stuckID, 0);
    ASSERT_GT(healthyID, 0);
    CaptureStdout capture;
    std::mt19937 rng(11);
    bool refused = false;
    int delivered = 0;
    // Each round sends 1024 random, hard-to-compress bytes to both peers until the stuck one is
    // refused; the healthy peer reads every frame, so only the stuck backlog grows.
    for (int i = 0; i < 20000 && !refused; ++i) {
        std::string payload = randomBytes(rng, 1024);
        refused = service.server().sendDataDirect(stuckID, payload.data(), 1024) != 0;
        ASSERT_EQ(0, service.server().sendDataDirect(healthyID, payload.data(), 1024));
        std::optional<std::string> got = healthy.receiveFrame();
        ASSERT_TRUE(got.has_value()) << i;
        ASSERT_EQ(payload, *got) << i;
        ++delivered;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(service.waitEvent(stuckID, SE_Disconnected));
    std::string log = capture.take();
    // Either line may appear, depending on whether the backlog is found full when packing starts
    // or when it ends.
    EXPECT_TRUE(log.find("[ERROR][Network] Stop packing data for packbuffer failed, close connection.\n") !=
                    std::string::npos ||
                log.find("[ERROR][Network] Start packing data for packbuffer failed, close connection.\n") !=
                    std::string::npos)
        << log.substr(0, 2000);
    EXPECT_FALSE(healthy.isClosed());
    ASSERT_EQ(0, service.server().sendDataDirect(healthyID, "after", 5));
    std::optional<std::string> got = healthy.receiveFrame();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ("after", *got);
    // More than ten deliveries shows the refusal came from the backlog, not from the first send.
    EXPECT_GT(delivered, 10);
}

TEST(NetServer, WithoutCompressionFramesGoOutPlain)
{
    Service service(4, 64 * 1024, 64 * 1024, 64 * 1024, false);
    GameServerPeer peer;
    int id = service.connect(peer);
    ASSERT_GT(id, 0);
    ASSERT_EQ(0, service.server().sendDataDirect(id, "plain", 5));
    // Waiting 300 ms also gives the frame time to arrive.
    ASSERT_TRUE(peer.isClosed(300) == false);
    peer.receiveFrame();  // the decoder fails on plain bytes; the raw frame is kept
    EXPECT_EQ("plain", peer.lastRawFrame());
}

TEST(NetServer, SendRefusedForNowGoesOutOnceTheSocketIsWritable)
{
    Service service;
    GameServerPeer peer;
    int id = service.connect(peer);
    ASSERT_GT(id, 0);
    for (int refusals : {1, 5}) {
        SCOPED_TRACE(refusals);
        std::string payload = "after " + std::to_string(refusals) + " refused sends";
        // The count is stored before the port, so the interposer never sees the port without its
        // refusals.
        gRefusedSends.store(refusals);
        gRefusePort.store(service.port());
        ASSERT_EQ(0, service.server().sendDataDirect(id, payload.data(), static_cast<Engine::Int32>(payload.size())));
        // Nothing else is sent: the frame goes out only if the service asks
        // for writability again after each refusal.
        std::optional<std::string> got = peer.receiveFrame(kWaitMs);
        gRefusePort.store(0);
        // A count of zero shows every refused send was retried, so the service sent at least
        // refusals + 1 times before the frame arrived.
        EXPECT_EQ(0, gRefusedSends.load());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(payload, *got);
    }
    EXPECT_FALSE(peer.isClosed());
}

TEST(NetServer, ManyPeersSendingWhileTheApplicationDrainsKeepTheirConnections)
{
    // The application empties each receive ring again and again while the
    // service keeps checking each ring's oldest frame. The rings stay in
    // their first lap, where the bytes past the last one received are zero.
    const int kPeers = 20;
    const int kFrames = 300;
    // One slot more than the peers, so no connection is refused.
    Service service(kPeers + 1);
    std::vector<std::unique_ptr<GameServerPeer>> peers;
    std::vector<int> ids;
    for (int i = 0; i < kPeers; ++i) {
        peers.emplace_back(new GameServerPeer());
        int id = service.connect(*peers.back());
        ASSERT_GT(id, 0);
        ids.push_back(id);
    }
    std::string log;
    std::vector<int> received(static_cast<size_t>(kPeers), 0);
    std::vector<std::string> mismatch(static_cast<size_t>(kPeers));
    {
        CaptureStdout capture;
        // All peers send from one thread while the main thread drains round-robin, so sending and
        // draining overlap throughout.
        std::thread senders([&] {
            for (int k = 0; k < kFrames; ++k) {
                for (size_t i = 0; i < peers.size(); ++i) {
                    peers[i]->sendFrame("peer " + std::to_string(i) + " frame " + std::to_string(k));
                }
                if (k % 10 == 9) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        int64_t deadline = nowMs() + 10 * kWaitMs;
        int total = 0;
        while (total < kPeers * kFrames && nowMs() < deadline) {
            for (size_t i = 0; i < ids.size(); ++i) {
                Engine::Int32 length = -1;
                void* data = service.server().recvData(ids[i], length);
                if (data == nullptr) {
                    continue;
                }
                std::string expected = "peer " + std::to_string(i) + " frame " + std::to_string(received[i]);
                std::string got(static_cast<const char*>(data), static_cast<size_t>(length));
                // Only the first mismatch per peer is kept; order is checked by comparing with the
                // next expected frame number.
                if (got != expected && mismatch[i].empty()) {
                    mismatch[i] = got + " instead of " + expected;
                }
                ++received[i];
                ++total;
            }
        }
        senders.join();
        printf("end of soak\n");
        log = capture.take();
    }
    // No ring may ever be judged invalid while it is being emptied, and no peer may be
    // disconnected.
    EXPECT_EQ(std::string::npos, log.find("Packet recived is invalid")) << log.substr(0, 2000);
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kFrames, received[i]);
        EXPECT_EQ("", mismatch[i]);
        EXPECT_FALSE(peers[i]->isClosed());
    }
    for (const auto& e : service.events()) {
        EXPECT_NE(SE_Disconnected, e.second) << "client " << e.first;
    }
}

TEST(NetServer, ClientIDsCountOnPastTheLargestAndNeverMinusOne)
{
    struct Case {
        Engine::Int32 counter;
        Engine::Int32 id;
    } cases[] = {
        {0, 1}, {1, 2}, {INT_MAX - 1, INT_MAX}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MIN + 1}, {-3, -2}, {-2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        Engine::Int32 counter = c.counter;
        EXPECT_EQ(c.id, Engine::Net::ServerImpl::nextClientID(counter));
        EXPECT_EQ(c.id, counter);
    }
}

TEST(NetServer, SecondListenerOnABusyPortFails)
{
    Service service;
    Engine::Net::Server other(4, 4096, 4096, 4096, false, true);
    // The second server must fail to start on a port already in use.
    EXPECT_FALSE(other.startService(service.port()));
}

TEST(NetServer, OnlyListedAddressesAreTaken)
{
    Engine::Net::Server unused(1, 1024, 1024, 1024, false, true);
    // A list with a host name or an incomplete address is rejected whole.
    EXPECT_FALSE(unused.setAllowedAddresses({"127.0.0.1", "game-1.example"}));
    EXPECT_FALSE(unused.setAllowedAddresses({"127.0.0"}));

    const struct {
        const char* what;
        std::vector<std::string> addresses;
        bool listed;
        bool taken;
        // Refusals are logged as the 1st, 101st ... of the process.
        bool refusalLogged;
    } cases[] = {
        {"no list", {}, false, true, false},
        {"listed", {"10.0.0.7", "127.0.0.1"}, true, true, false},
        {"not listed", {"10.0.0.7"}, true, false, true},
        {"an empty list", {}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log;
        std::unique_ptr<Service> service;
        {
            CaptureStdout capture;
            service.reset(
                new Service(16, 2 * 1024 * 1024, 1024 * 1024, 1024 * 1024, true, [&c](Engine::Net::Server& server) {
                    if (c.listed) {
                        EXPECT_TRUE(server.setAllowedAddresses(c.addresses));
                    }
                }));
            GameServerPeer peer;
            ASSERT_TRUE(peer.connect(service->port()));
            // An admitted peer is watched 300 ms for a close that must not come; a refused one
            // gets the full wait.
            const bool closed = peer.isClosed(c.taken ? 300 : kWaitMs);
            EXPECT_EQ(!c.taken, closed);
            // The pause lets the refusal and warning lines reach the capture before it is taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            log = capture.take();
        }
        const std::string warning = "[ERROR][Network] No address list for port " + std::to_string(service->port()) +
                                    ": connections are taken from any address.\n";
        // The warning appears exactly when no list was set; an empty list still counts as set.
        EXPECT_EQ(!c.listed, log.find(warning) != std::string::npos) << log;
        EXPECT_EQ(c.refusalLogged,
                  log.find("[ERROR][Network] Connection from 127.0.0.1 refused: the address is not allowed (1 refused "
                           "so far).\n") != std::string::npos)
            << log;
        const auto events = service->events();
        EXPECT_EQ(c.taken ? 1 : 0, std::count(events.begin(), events.end(), std::make_pair(1, int(SE_Connected))))
            << "a refused peer is never admitted";
    }
}

TEST(NetServer, ConnectionsThatDoNotLogInInTimeAreClosed)
{
    CaptureStdout capture;
    Service service(16, 2 * 1024 * 1024, 1024 * 1024, 1024 * 1024, true,
                    [](Engine::Net::Server& server) { server.setLoginTimeout(600); });
    GameServerPeer idle, loggedIn;
    const int idleID = service.connect(idle);
    const int loggedInID = service.connect(loggedIn);
    ASSERT_GT(idleID, 0);
    ASSERT_GT(loggedInID, 0);
    EXPECT_EQ(0, service.server().setLoggedIn(loggedInID));
    // An unknown ID is refused with -1.
    EXPECT_EQ(-1, service.server().setLoggedIn(999));

    EXPECT_TRUE(idle.isClosed(4 * kWaitMs));
    EXPECT_TRUE(service.waitEvent(idleID, SE_Disconnected));
    // The logged-in peer must survive past the 600 ms deadline.
    EXPECT_FALSE(loggedIn.isClosed(1000)) << "a logged-in connection has no deadline";
    const std::string log = capture.take();
    EXPECT_NE(std::string::npos,
              log.find("][ERROR][Network] Connection 0 did not log in within 600 ms, close connection.\n"))
        << log;
}

TEST(NetServer, APortThatCannotBeOpenedIsNamedWithTheSystemsReason)
{
    // Another socket listens on the port first.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint16_t port = pickFreePort();
    address.sin_port = htons(port);
    // The holder binds the loopback address on the chosen port and listens, so the server's bind
    // on all addresses of that port fails.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(holder, 1));

    CaptureStdout capture;
    Engine::Net::Server server(4, 64 * 1024, 64 * 1024, 64 * 1024, false, false);
    EXPECT_FALSE(server.startService(port));
    const std::string log = capture.take();
    // The log names the failing call and the system's text for the error.
    EXPECT_NE(std::string::npos, log.find("][ERROR][Network] Listening on 0.0.0.0:" + std::to_string(port) +
                                          " failed (bind): Address already in use\n"))
        << log;
    close(holder);
}

}  // namespace
