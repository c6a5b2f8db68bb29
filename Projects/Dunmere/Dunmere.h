#ifndef DUNMERE_DUNMERE_H
#define DUNMERE_DUNMERE_H

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "ConsoleLogger.h"
#include "DunmereConfig.h"
#include "GMSystem.h"
#include "HTTP/HttpRequestHandler.h"
#include "Mutex.h"
#include "ServerApplication.h"
#include "ThreadSafety.h"
#include "Timer.h"
#include "Types.h"

namespace Engine {
namespace Net {
class Server;
}
namespace HTTP {
class HttpServer;
}
}  // namespace Engine

struct GMC2SLogin;

// The GM server: takes the operators' signed GM requests over HTTP, keeps the
// game servers' connections (login, heartbeat, commands and their answers)
// and reloads part of its configuration on SIGRTMIN+4.
//
// Threads: the main thread runs startup() and update(); two HTTP I/O threads
// call onRequest(); the TCP service's compress thread calls netCallback();
// the reload signal is taken by the main thread alone, whose handler only
// sets an atomic flag.
// Lock order: mMutexClients, then GMSystem's locks (a worker's list mutex,
// then the open-request table), then the TCP service's own locks. The
// configuration's lock is taken alone.
class Dunmere : public Engine::ServerApplication, public Engine::HTTP::HttpRequestHandler {
public:
    Dunmere();
    ~Dunmere() override;

    Dunmere(const Dunmere&) = delete;
    Dunmere& operator=(const Dunmere&) = delete;

    // Main thread. Reads dmr.json and starts every service; false (with an
    // error line) when the program cannot run.
    bool startup(int argc, char** argv) override;
    // Main thread: one frame of the main loop. Always true.
    bool update() override;
    void onShutdown() override;

    // HTTP I/O thread. Checks the caller's address and hands the request on.
    void onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request) override;

    // TCP service compress thread. Takes mMutexClients.
    static void netCallback(void* param, Engine::Int32 clientID, Engine::Int32 event);

    // Any thread; takes the configuration's lock.
    bool isHostValid(const char* hostname);
    // Main thread, mMutexClients held.
    void handleHeartBeat(Engine::Int32 clientID) REQUIRES(mMutexClients);

    // Main thread, before any other thread exists.
    bool RegisterReconfigSignal();
    // Any thread that takes the signal: async-signal-safe.
    static void SignalHandlerForReconfig(int signo);
    static Dunmere* getInstance() { return mInstance; }

private:
    // Main thread, mMutexClients held.
    void receiveMessages(Engine::Int32 clientID) REQUIRES(mMutexClients);
    void handleLogin(Engine::Int32 clientID, const GMC2SLogin& login) REQUIRES(mMutexClients);
    // Main thread, without mMutexClients.
    void sendCommands() EXCLUDES(mMutexClients);
    // Main thread, at start-up. An error line for each game or log database
    // link that cannot connect now; the start-up goes on, since the database
    // may come up later and each request connects again.
    void warnUnreachableLinks();

    static Dunmere* mInstance;

    std::unique_ptr<Engine::Net::Server> mNetServer;
    std::unique_ptr<Engine::HTTP::HttpServer> mHttpServer;
    Engine::Mutex mMutexClients;
    std::map<Engine::Int32, Engine::Int32> mClients GUARDED_BY(mMutexClients);
    std::map<Engine::Int32, Engine::Int32> mClientsByID GUARDED_BY(mMutexClients);
    std::map<Engine::Int32, Engine::Int32> mHeartBeats GUARDED_BY(mMutexClients);
    std::map<Engine::Int32, Engine::Int32> mHeartBeatsFlag GUARDED_BY(mMutexClients);
    GMSystem mGMSystem;
    DunmereConfig mDunmereConfig;
    Engine::ConsoleLogger mLogger;
    Engine::Timer mTimer;
    std::atomic<bool> mReconfigure;
    Engine::UInt64 mFrames;
};

#endif
