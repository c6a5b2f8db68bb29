// Holds 1,000 game-server connections on 127.0.0.1 and measures the TCP
// service: frames per second from sendDataDirect to the peer's decoded frame,
// the delay of that road (median and 99th percentile), and resident memory
// per connection. Run: NetBench [connections] [frames]
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GameServerPeer.h"
#include "NetServer.h"

namespace {

// Steady-clock nanoseconds; only differences between two readings in this process mean anything,
// which is all the send time carried in each frame is used for.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads this process's VmRSS from /proc/self/status. atol skips the spaces after the colon and
// stops at " kB", so "VmRSS:   51200 kB" gives 51200. Returns 0 if the file or the line is
// missing. The service and all test peers live in this one process, so both are counted.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Filled from the service's event callback and read by main while it waits for each admission, so
// every access takes the mutex.
struct Clients {
    std::mutex mutex;
    std::vector<int> ids;
};

// Registered through setCallback with a Clients pointer as param. Only SE_Connected is recorded,
// so ids never shrink and keep admission order.
void onEvent(void* param, Engine::Int32 clientID, Engine::Int32 event)
{
    Clients* clients = static_cast<Clients*>(param);
    if (event == Engine::Net::SE_Connected) {
        std::lock_guard<std::mutex> lock(clients->mutex);
        clients->ids.push_back(clientID);
    }
}

// A game-server message: a send time, then JSON-like text.
std::string message(int64_t sentNs, int i)
{
    std::string text = "{\"Action\":\"Mail\",\"OperatorID\":7,\"PlayerName\":\"hero" + std::to_string(i % 9973) +
                       "\",\"Items\":[" + std::to_string(i % 50) + ",12,7],\"ServerID\":" + std::to_string(i % 300) +
                       ",\"Text\":\"Welcome back, commander\"}";
    // The first 8 bytes are the raw send time in host byte order. The receiver copies them
    // straight back out, which works because sender and receiver share one process and one clock.
    // message(0, 0) is 8 zero bytes followed by text naming hero0 and ServerID 0.
    std::string out(sizeof(sentNs), '\0');
    memcpy(&out[0], &sentNs, sizeof(sentNs));
    return out + text;
}

struct Phase {
    double framesPerSecond;
    double medianUs;
    double p99Us;
    long lost;
};

// Sends `frames` frames round-robin over the connections, keeping at most
// `window` in flight, while a receiver thread decodes them on the peers.
Phase run(Engine::Net::Server& server, const std::vector<int>& ids, std::vector<std::unique_ptr<GameServerPeer>>& peers,
          int frames, int window)
{
    // The sender compares its frame count with this to bound the frames in flight.
    std::atomic<long> received(0);
    std::atomic<bool> stop(false);
    // Written only by the receiver thread and read after join, so it needs no lock.
    std::vector<int64_t> delays;
    delays.reserve(static_cast<size_t>(frames));
    int epoll = epoll_create1(0);
    for (size_t i = 0; i < peers.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        // Stores the peer's index so a readiness event maps back to its GameServerPeer.
        event.data.u64 = i;
        epoll_ctl(epoll, EPOLL_CTL_ADD, peers[i]->fd(), &event);
    }
    std::thread receiver([&] {
        std::vector<epoll_event> events(peers.size());
        while (!stop.load()) {
            // The 50 ms timeout lets the receiver see stop soon after the sender finishes.
            int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int k = 0; k < n; ++k) {
                GameServerPeer& peer = *peers[events[static_cast<size_t>(k)].data.u64];
                // One readiness event can carry several frames. receiveFrame(0) does not wait, so
                // the loop drains every whole frame and stops at the first miss.
                for (;;) {
                    std::optional<std::string> got = peer.receiveFrame(0);
                    if (!got) {
                        break;
                    }
                    int64_t sent;
                    memcpy(&sent, got->data(), sizeof(sent));
                    delays.push_back(nowNs() - sent);
                    received.fetch_add(1);
                }
            }
        }
    });

    int64_t start = nowNs();
    // One 60 s bound covers both sending and the final wait. Frames unsent or undecoded by then
    // count as lost.
    int64_t deadline = start + 60LL * 1000 * 1000 * 1000;
    for (int i = 0; i < frames && nowNs() < deadline; ++i) {
        // With window 2000 and i = 5000, sending waits until 3000 frames are decoded. With window
        // 1, each frame waits for the previous one, which gives the one-at-a-time figures.
        while (i - received.load() >= window && nowNs() < deadline) {
            std::this_thread::yield();
        }
        std::string m = message(nowNs(), i);
        // Round-robin: with 1000 connections, frame 1234 goes to ids[234].
        server.sendDataDirect(ids[static_cast<size_t>(i) % ids.size()], m.data(), static_cast<Engine::Int32>(m.size()));
    }
    while (received.load() < frames && nowNs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int64_t elapsed = nowNs() - start;
    stop = true;
    receiver.join();
    close(epoll);

    std::sort(delays.begin(), delays.end());
    Phase phase{};
    // The rate counts decoded frames over the whole phase, including the wait for the last ones.
    phase.framesPerSecond = static_cast<double>(received.load()) * 1e9 / static_cast<double>(elapsed);
    if (!delays.empty()) {
        phase.medianUs = static_cast<double>(delays[delays.size() / 2]) / 1000.0;
        // With 200000 delays this takes index 198000. The index stays below size for any non-empty
        // vector.
        phase.p99Us = static_cast<double>(delays[delays.size() * 99 / 100]) / 1000.0;
    }
    phase.lost = frames - received.load();
    return phase;
}

}  // namespace

int main(int argc, char** argv)
{
    int connections = argc > 1 ? atoi(argv[1]) : 1000;
    int frames = argc > 2 ? atoi(argv[2]) : 200000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Each connection uses two descriptors here, one for the service side and one for the peer.
    // The soft limit is therefore raised to the hard one.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    // As both programs create it: 2 MiB pack ring, 1 MiB send and receive rings.
    Clients clients;
    std::unique_ptr<Engine::Net::Server> server(
        new Engine::Net::Server(connections + 16, 2 * 1024 * 1024, 1024 * 1024, 1024 * 1024, false, true));
    server->setCallback(&clients, onEvent);
    uint16_t port = 0;
    // A port reported free can be taken before startService binds it, so a few candidates are
    // tried.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        uint16_t candidate = pickFreePort();
        if (server->startService(candidate)) {
            port = candidate;
        }
    }
    if (port == 0) {
        fprintf(stderr, "cannot listen\n");
        return 1;
    }
    // Taken after the service and its rings exist but before any connection, so the per-connection
    // figure leaves the fixed rings out.
    long before = residentKb();

    // One connection at a time, each waited for until admitted: the listen
    // backlog is 5, and a burst beyond it costs the peer a one-second SYN retry.
    int64_t connectStart = nowNs();
    std::vector<std::unique_ptr<GameServerPeer>> peers;
    std::vector<int> ids;
    for (int i = 0; i < connections; ++i) {
        peers.emplace_back(new GameServerPeer());
        if (!peers.back()->connect(port)) {
            fprintf(stderr, "connect %d failed\n", i);
            return 1;
        }
        // Each connection gets 2 s to show up in ids as the (i+1)th admission before the run gives
        // up.
        int64_t waitUntil = nowNs() + 2LL * 1000 * 1000 * 1000;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(clients.mutex);
                if (static_cast<int>(clients.ids.size()) == i + 1) {
                    break;
                }
            }
            if (nowNs() > waitUntil) {
                fprintf(stderr, "connection %d not admitted\n", i);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    {
        std::lock_guard<std::mutex> lock(clients.mutex);
        // Copied under the lock; after this loop no more connections are expected, so the copy is
        // complete.
        ids = clients.ids;
    }
    double connectMs = static_cast<double>(nowNs() - connectStart) / 1e6;
    Phase loaded = run(*server, ids, peers, frames, 2000);
    Phase light = run(*server, ids, peers, 3000, 1);
    // Read after both phases, so buffers grown by traffic are included.
    long after = residentKb();

    printf("connections: %d (all admitted in %.0f ms), payload ~%zu bytes\n", connections, connectMs,
           message(0, 0).size());
    printf("loaded (2000 in flight): %.0f frames/s, delay median %.0f us, p99 %.0f us, lost %ld\n",
           loaded.framesPerSecond, loaded.medianUs, loaded.p99Us, loaded.lost);
    printf("one at a time:           %.0f frames/s, delay median %.0f us, p99 %.0f us, lost %ld\n",
           light.framesPerSecond, light.medianUs, light.p99Us, light.lost);
    printf("resident memory: %ld KiB before connecting, %ld KiB after; %.1f KiB per connection "
           "(service and test peer together)\n",
           before, after, static_cast<double>(after - before) / connections);
    int64_t closeStart = nowNs();
    // Peers are closed before the service is destroyed, and the printed time covers both.
    peers.clear();
    server.reset();
    printf("closing all: %.0f ms\n", static_cast<double>(nowNs() - closeStart) / 1e6);
    return 0;
}
