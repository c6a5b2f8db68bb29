/*
 * Declares the socket I/O thread that serves the pool's epoll events and moves bytes between
 * sockets and each record's rings.
 */
#ifndef ENGINE_NET_WORKTHREAD_H
#define ENGINE_NET_WORKTHREAD_H

#include "ConsoleLogger.h"
#include "Net/Connection.h"
#include "Thread.h"
#include "Timer.h"

namespace Engine {
namespace Net {

class Network;

// Moves bytes between the sockets and the rings, on edge-triggered epoll.
class WorkThread : public Thread {
public:
    WorkThread(Network* network, bool logData);
    ~WorkThread() override;
    void run() override;

private:
    void serveEvent(UInt32 events, UInt64 data);
    // The caller must hold the record's I/O lock. Returns false once the record is marked closing
    // or the peer has closed.
    bool recvData(Connection& connection) REQUIRES(connection.mIoMutex);
    // Sends one chunk at most. Returns false only on a hard send error.
    bool sendData(Connection& connection) REQUIRES(connection.mIoMutex);
    void logChunk(const Connection& connection, bool in, const char* data, Int32 size);

    Timer mTimer;
    Network* mNetwork;
    bool mLogData;
    ConsoleLogger mConsole;
};

}  // namespace Net
}  // namespace Engine

#endif
