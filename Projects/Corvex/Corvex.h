#ifndef CORVEX_CORVEX_H
#define CORVEX_CORVEX_H

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConsoleLogger.h"
#include "HTTP/HttpRequestHandler.h"
#include "Mutex.h"
#include "OwnedHandle.h"
#include "PaySystem.h"
#include "PayType.h"
#include "ResultSignal.h"
#include "ServerApplication.h"
#include "Types.h"

namespace Engine {
namespace Net {
class Server;
}
namespace HTTP {
class HttpServer;
}
}  // namespace Engine

struct GameMessage;

// The payment server: starts one pay system per configured pay type, serves
// the channels' notifications and the administrative routes over HTTP, and
// keeps the game servers' connections: logins, order serials, purchase
// records, and delivery of every payment until its game server acknowledges it.
//
// Threads: the main thread runs update(); two HTTP I/O threads call
// onRequest(); the TCP service's compress thread calls netCallback().
// SIGRTMIN+4, the GM server's reload signal, is blocked in every thread from
// start-up on; the main loop takes it and logs that there is no reload.
// Lock order: mMutexClients first, then the pay systems' and workers' queue
// locks, then the TCP service's own locks. The result signal's lock is a leaf.
class Corvex : public Engine::ServerApplication, public Engine::HTTP::HttpRequestHandler {
public:
    typedef void (Corvex::*FileModifiedCallback)(const char* fileName);

    struct FileModifiedInfo {
        Engine::Int32 mLastModifiedTime = 0;
        FileModifiedCallback mCallback = nullptr;
    };

    Corvex();
    ~Corvex() override;

    Corvex(const Corvex&) = delete;
    Corvex& operator=(const Corvex&) = delete;

    // Main thread. Reads cx.json from the working directory and starts every
    // service; false (with an error line) when the program cannot run.
    bool startup(int argc, char** argv) override;
    // Main thread: one pass of the main loop. Always true.
    bool update() override;
    void onShutdown() override;

    // HTTP I/O thread. Takes mMutexClients for the two administrative routes.
    void onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request) override
        EXCLUDES(mMutexClients);

    // TCP service compress thread. Takes mMutexClients.
    static void netCallback(void* param, Engine::Int32 clientID, Engine::Int32 event);

    // Main thread; takes mMutexClients.
    bool sendToServer(Engine::Int32 serverID, const char* data, Engine::Int32 length) EXCLUDES(mMutexClients);
    // Main thread.
    void onReloadForbiddenList(const char* fileName);

    static Corvex* getInstance() { return mInstance; }

private:
    // The forbidden list, read again when its modification time changes.
    static constexpr const char* kForbiddenFile = "forbidden.txt";

    // Start-up reading of cx.json (CorvexConfig.cpp).
    bool loadConfig(Json::Value& root);
    // Appends the strings of ServerConfig.ValidHost to `hosts`; false when it
    // is missing. Throws std::runtime_error when it is not a list of strings.
    static bool readValidHosts(const Json::Value& serverConfig, std::vector<std::string>& hosts);
    bool startPaySystems(Json::Value& root, const Json::Value& handlers);
    // False, with an error line naming `path`, unless `port` is 1 to 65535.
    bool checkPort(const Json::Value& parent, const char* key, const char* path, Engine::Int32 port);
    // The keys of cx.json the core reads, as Engine::listUnreadKeys takes them.
    static std::vector<std::string> coreKeys();
    // Adds the keys a pay type's set-up read from its section `name`.
    static void addHandlerKeys(const std::string& name, const std::set<std::string>& keys,
                               std::vector<std::string>& known);
    // One warning naming every member of cx.json that `known` does not name.
    void warnUnreadKeys(const Json::Value& root, const std::vector<std::string>& known);
    // The full path of cx.json, for the lines that say why it did not load.
    static std::string configPath();

    // Main thread.
    void dispatch(Engine::Int32 clientID, const GameMessage& message) REQUIRES(mMutexClients);
    void answerLogin(Engine::Int32 clientID, Engine::Int32 serverID) REQUIRES(mMutexClients);
    void deliverResults() EXCLUDES(mMutexClients);
    void checkWatchedFiles();
    // Logs each GM reload signal sent to this program; see startup.
    void takeStraySignals();
    // HTTP I/O thread.
    void kickClient(Engine::HTTP::OwnedHttpConnection connection, Engine::HTTP::HttpRequest& request)
        EXCLUDES(mMutexClients);
    void listClients(Engine::HTTP::OwnedHttpConnection connection) EXCLUDES(mMutexClients);
    PaySystem* findPaySystem(Engine::Int32 payType);
    // The thread that ran startup, which runs the main loop: the main-thread
    // state below (results kept for acknowledgement, the forbidden list, the
    // watched files) has no lock because only it touches them.
    bool onMainThread() const { return mMainThread == std::this_thread::get_id(); }
    // sendToServer that also tells which connection the message went to.
    bool sendToClient(Engine::Int32 serverID, const char* data, Engine::Int32 length, Engine::Int32* clientID)
        EXCLUDES(mMutexClients);

    static Corvex* mInstance;

    std::unique_ptr<Engine::Net::Server> mServer;
    std::unique_ptr<Engine::HTTP::HttpServer> mHttpServer;
    Engine::Mutex mMutexClients;
    std::map<Engine::Int32, Engine::Int32> mClients GUARDED_BY(mMutexClients);
    std::map<Engine::Int32, Engine::Int32> mClientsByID GUARDED_BY(mMutexClients);
    // Ends after the pay systems, whose workers notify it.
    ResultSignal mResultSignal;
    // Written during start-up only, then read by every thread.
    std::map<PayType, std::unique_ptr<PaySystem>> mPaySystems;
    std::map<std::string, PayType> mCallbackUrl;
    std::map<std::string, PaySystem::Result> mPayResults;
    // The connection each kept payment was sent to (main thread only), and
    // connections closed since the last pass (guarded by mMutexClients).
    std::map<std::string, Engine::Int32> mPayResultClients;
    // Payments their game server confirmed, by transaction ID, with the time
    // (monotonicMs) they may be delivered again. Until a worker has
    // served the record (saveIAPPurchase) the row still reads as undelivered,
    // and a read that raced the record may still be on its way to the main
    // loop for a moment after, so they are held back. Main thread only.
    std::map<std::string, Engine::UInt64> mConfirming;
    // The hold times given in mConfirming once records were served, oldest
    // first (they only grow), so that a pass looks at the due ones alone
    // instead of every held payment. Main thread only.
    std::deque<std::pair<Engine::UInt64, std::string>> mConfirmedUntil;
    std::vector<Engine::Int32> mClosedClients GUARDED_BY(mMutexClients);
    std::string mGenOrderSerialUrl;
    std::string mKickClientKey;
    Engine::ConsoleLogger mLogger;
    std::set<PayType> mForbiddenList;
    std::map<std::string, std::unique_ptr<FileModifiedInfo>> mFileModified;
    Engine::UInt32 mUpdateCount = 0;
    std::thread::id mMainThread;
};

#endif
