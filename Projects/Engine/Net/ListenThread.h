#ifndef ENGINE_NET_LISTENTHREAD_H
#define ENGINE_NET_LISTENTHREAD_H

#include "Thread.h"
#include "Timer.h"

namespace Engine {
namespace Net {

class Network;
struct Connection;

// Accepts connections on one listening socket and hands them to the pool.
class ListenThread : public Thread {
public:
    ListenThread(Network* network, Connection* listenConnection);
    ~ListenThread() override;
    void run() override;

private:
    Network* mNetwork;
    Connection* mListenConnection;
    Timer mTimer;
};

}  // namespace Net
}  // namespace Engine

#endif
