#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

#include "TestPorts.h"

// The ports tests and benchmarks give their servers: ctest runs many programs
// at once, and a port that another program or an outgoing connection takes
// before the server binds it fails that server's start-up.

namespace {

// Enough picks that two processes started one after the other walk over the
// same ports, so only the locks keep them apart.
const int kPicks = 300;

std::pair<unsigned, unsigned> clientPortRange()
{
    unsigned low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return {low, high};
}

bool listenOnAll(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(s, 1) == 0;
    close(s);
    return ok;
}

bool readAll(int fd, void* data, size_t size)
{
    char* at = static_cast<char*>(data);
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) {
            return false;
        }
        ssize_t n = read(fd, at, size);
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Picks kPicks ports in a child process and in this one at the same time; the
// child holds its ports until this process has compared both lists.
TEST(TestPorts, ConcurrentProcessesGetDisjointPortsOutsideTheClientRange)
{
    int toParent[2], toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<uint16_t> ports;
        for (int i = 0; i < kPicks; ++i) {
            ports.push_back(pickFreePort());
        }
        ssize_t ignored = write(toParent[1], ports.data(), ports.size() * sizeof(uint16_t));
        char done;
        ignored = read(toChild[0], &done, 1);
        (void)ignored;
        _exit(0);
    }
    std::vector<uint16_t> mine;
    for (int i = 0; i < kPicks; ++i) {
        mine.push_back(pickFreePort());
    }
    std::vector<uint16_t> theirs(kPicks);
    bool received = readAll(toParent[0], theirs.data(), theirs.size() * sizeof(uint16_t));
    // Listen on ours while the child still holds its ports.
    int notBindable = 0;
    for (uint16_t port : mine) {
        notBindable += listenOnAll(port) ? 0 : 1;
    }
    ASSERT_EQ(1, write(toChild[1], "x", 1));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(received);

    const auto range = clientPortRange();
    std::set<uint16_t> all;
    for (const auto* list : {&mine, &theirs}) {
        for (uint16_t port : *list) {
            EXPECT_NE(0, port);
            EXPECT_TRUE(port < range.first || port > range.second)
                << port << " is in the client port range " << range.first << "-" << range.second;
            all.insert(port);
        }
    }
    EXPECT_EQ(2u * kPicks, all.size()) << "a port was handed out twice";
    EXPECT_EQ(0, notBindable);
}

TEST(TestPorts, APortSomeoneListensOnIsSkipped)
{
    // Listeners of our own on the next ports this process would be given:
    // plain sockets, which take no lock file.
    uint16_t first = pickFreePort();
    ASSERT_NE(0, first);
    std::vector<int> listeners;
    for (int port = first + 1; port < first + 6 && port < 65536; ++port) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(s, 1) == 0) {
            listeners.push_back(s);
        } else {
            close(s);
        }
    }
    std::set<uint16_t> occupied;
    for (int s : listeners) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        occupied.insert(ntohs(address.sin_port));
    }
    for (int i = 0; i < 10; ++i) {
        uint16_t port = pickFreePort();
        EXPECT_EQ(0u, occupied.count(port)) << port << " has a listener on 127.0.0.1";
        EXPECT_TRUE(listenOnAll(port)) << port;
    }
    for (int s : listeners) {
        close(s);
    }
}
