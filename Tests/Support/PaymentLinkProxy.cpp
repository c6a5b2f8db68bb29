#include "PaymentLinkProxy.h"

#include "TestPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

PaymentLinkProxy::PaymentLinkProxy(int targetPort) : mTargetPort(targetPort)
{
    // A reserved port: restore() listens on it again after a cut, when a
    // port from the client range could have gone to an outgoing connection.
    if (listenOn(pickFreePort())) {
        // When listening fails, no thread runs and port() stays 0.
        mThread = std::thread(&PaymentLinkProxy::relay, this);
    }
}

PaymentLinkProxy::~PaymentLinkProxy()
{
    cut();
}

// Sockets are closed on exec, so a program under test started meanwhile
// never holds the relay's port.
bool PaymentLinkProxy::listenOn(int port)
{
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) {
        return false;
    }
    int on = 1;
    ::setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof(address);
    // getsockname reads back the port actually bound.
    if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(mListenFd, 16) != 0 || ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(mListenFd);
        mListenFd = -1;
        return false;
    }
    mPort = ntohs(address.sin_port);
    return true;
}

void PaymentLinkProxy::cut()
{
    // Set before joining, so the relay loop sees it within one 50 ms poll.
    mStop = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    if (mListenFd >= 0) {
        ::close(mListenFd);
    }
    mListenFd = -1;
}

bool PaymentLinkProxy::restore()
{
    cut();
    // Reset only after cut() has joined the old thread.
    mStop = false;
    if (!listenOn(mPort)) {
        return false;
    }
    mThread = std::thread(&PaymentLinkProxy::relay, this);
    return true;
}

void PaymentLinkProxy::relay()
{
    // Pairs of (client, server) sockets, closed together.
    std::vector<std::pair<int, int>> links;
    char buffer[16384];
    while (!mStop) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{mListenFd, POLLIN, 0});
        for (const auto& link : links) {
            fds.push_back(pollfd{link.first, POLLIN, 0});
            fds.push_back(pollfd{link.second, POLLIN, 0});
        }
        // The 50 ms poll lets the loop check mStop regularly.
        if (::poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        std::vector<std::pair<int, int>> alive;
        for (size_t i = 0; i < links.size(); ++i) {
            bool open = true;
            for (int side = 0; side < 2 && open; ++side) {
                // fds holds the listener at 0, then each link's client and server: link 1's server
                // is at fds[4].
                const pollfd& from = fds[1 + 2 * i + side];
                // Hang-ups and errors are read too, so recv returns 0 or fails and the link
                // closes.
                if ((from.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const int to = side == 0 ? links[i].second : links[i].first;
                const ssize_t got = ::recv(from.fd, buffer, sizeof(buffer), 0);
                // A send that fails or writes less than was read also closes the link.
                if (got <= 0 || ::send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
                    open = false;
                }
            }
            if (open) {
                alive.push_back(links[i]);
            } else {
                ::close(links[i].first);
                ::close(links[i].second);
            }
        }
        links.swap(alive);
        // The new client is accepted after the links are handled and joins the poll set in the
        // next round.
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connectTo(mTargetPort);
                // An unreachable target closes the accepted client at once.
                if (server < 0) {
                    ::close(client);
                } else {
                    links.emplace_back(client, server);
                }
            }
        }
    }
    // On stop, every link is closed.
    for (const auto& link : links) {
        ::close(link.first);
        ::close(link.second);
    }
}
