#include "TestPorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The private database servers of tests and benchmarks sit at 233xx and the
// samples at 8080 to 9200; reserved ports start above both.
const unsigned kLowestPort = 24000;
// Fewer ports than this below the client range and the ports above it are
// used instead.
const unsigned kLeastRange = 1024;

struct Range {
    unsigned first;
    unsigned end;  // one past the last
};

// Ports that no outgoing connection is given: below the kernel's client range,
// or above it on a machine whose range starts too low.
Range serverRange()
{
    unsigned low = 32768, high = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    in >> low >> high;
    if (low >= kLowestPort + kLeastRange) {
        return Range{kLowestPort, low};
    }
    return Range{high + 1 < 65536 ? high + 1 : 65536, 65536};
}

// The shared folder of lock files; "" when it cannot be used, and then ports
// are only checked to be free (where /tmp cannot be written).
std::string lockFolder()
{
    std::string folder = "/tmp/corvex-test-ports-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "pickFreePort: cannot create %s (%s): ports are not reserved\n", folder.c_str(),
                strerror(errno));
        return "";
    }
    if (access(folder.c_str(), W_OK) != 0) {
        fprintf(stderr, "pickFreePort: cannot write to %s: ports are not reserved\n", folder.c_str());
        return "";
    }
    return folder;
}

// Holds port's lock file for the rest of the process; -1 when another process
// (or an earlier call of this one: flock locks belong to the open file) has it.
int lockPort(const std::string& folder, unsigned port)
{
    std::string path = folder + "/" + std::to_string(port) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when a listener could bind port on every address, as the programs do
// (with SO_REUSEADDR, so connections of an earlier user in TIME_WAIT do not count).
bool bindable(unsigned port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(s);
    return ok;
}

struct Reservations {
    std::mutex mutex;
    Range range;
    unsigned size;
    // Index in range of the next port to try.
    unsigned next = 0;
    std::string folder;
    // Lock files held open until the process ends; never closed.
    std::vector<int> held;

    Reservations() : range(serverRange()), size(range.end - range.first), folder(lockFolder())
    {
        // Processes started together begin far apart, so they seldom try the
        // same lock; the locks, not this spread, keep them disjoint.
        if (size > 0) {
            next = static_cast<unsigned>(getpid()) * 64u % size;
        }
    }
};

Reservations& reservations()
{
    static Reservations instance;
    return instance;
}

}  // namespace

uint16_t pickFreePort()
{
    Reservations& r = reservations();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (unsigned tries = 0; tries < r.size; ++tries) {
        unsigned port = r.range.first + r.next;
        r.next = (r.next + 1) % r.size;
        int fd = -1;
        if (!r.folder.empty() && (fd = lockPort(r.folder, port)) < 0) {
            continue;
        }
        if (!bindable(port)) {
            if (fd >= 0) {
                close(fd);
            }
            continue;
        }
        if (fd >= 0) {
            r.held.push_back(fd);
        }
        return static_cast<uint16_t>(port);
    }
    fprintf(stderr, "pickFreePort: no free port left outside the client port range\n");
    return 0;
}

uint16_t pickFreePortOtherThan(uint16_t taken)
{
    uint16_t port = pickFreePort();
    return port == taken ? pickFreePort() : port;
}
