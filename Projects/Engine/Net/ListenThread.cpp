#include "Net/ListenThread.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Net/Network.h"

namespace Engine {
namespace Net {

namespace {

const char* const kMaxConnection = "Max connection(%d) reached.";
const char* const kAddressRefused = "Connection from %s refused: the address is not allowed (%u refused so far).";

// How often a listen thread looks at its stop flag, and its pause after a
// failed accept (so that running out of descriptors is no busy loop).
const int kListenPollMs = 100;
const UInt64 kAcceptRetryMs = 100;

// Refusals of all listen threads over the process's life; the 1st, 101st,
// 201st ... are logged.
std::atomic<UInt32> gRefusals(0);
// Connections from addresses that are not allowed, counted and logged alike.
std::atomic<UInt32> gAddressRefusals(0);

}  // namespace

ListenThread::ListenThread(Network* network, Connection* listenConnection)
    : mNetwork(network), mListenConnection(listenConnection)
{}

ListenThread::~ListenThread()
{
    stop();
}

void ListenThread::run()
{
    while (!isStop()) {
        pollfd wait{};
        wait.fd = mListenConnection->mSocket;
        wait.events = POLLIN;
        int ready = poll(&wait, 1, kListenPollMs);
        if (ready <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        int s = accept(mListenConnection->mSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (s < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                mTimer.sleep(kAcceptRetryMs);
            }
            continue;
        }
        if (!mNetwork->mAllowAnyAddress &&
            std::find(mNetwork->mAllowedAddresses.begin(), mNetwork->mAllowedAddresses.end(), peer.sin_addr.s_addr) ==
                mNetwork->mAllowedAddresses.end()) {
            ::close(s);
            const UInt32 refused = gAddressRefusals.fetch_add(1) + 1;
            if (refused % 100 == 1) {
                char address[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
                mNetwork->mConsole.error(kAddressRefused, address, static_cast<unsigned>(refused));
            }
            continue;
        }
        if (mNetwork->addConnection(s, mListenConnection->port) < 0) {
            ::close(s);
            if (gRefusals.fetch_add(1) % 100 == 0) {
                mNetwork->mConsole.error(kMaxConnection, mNetwork->maxClient());
            }
        }
    }
}

}  // namespace Net
}  // namespace Engine
