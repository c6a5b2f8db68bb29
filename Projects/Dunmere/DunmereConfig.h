#ifndef DUNMERE_DUNMERECONFIG_H
#define DUNMERE_DUNMERECONFIG_H

#include <map>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "Mutex.h"
#include "ThreadSafety.h"
#include "Types.h"

namespace Json {
class Value;
}

// Everything the GM server reads from dmr.json in its working directory.
//
// Threads: the main thread loads and reloads; the HTTP I/O threads read the
// hosts and the key; the GM workers and their handlers read the stamp, the
// change flag and the database links. One inner mutex guards it all; every
// getter takes it, except getKey and getValidHosts, whose callers bracket
// them with lock() and unlock(). The mutex is not recursive: no locking
// getter may be called between lock() and unlock(), and it is always taken
// alone (after any other lock of the program, never before one).
//
// A load parses the whole file into fresh tables and swaps them in only
// when every value is valid, so a failed reload leaves the configuration in
// force untouched.
class DunmereConfig {
public:
    struct DBlinkinfo {
        std::string hostname;
        std::string username;
        std::string password;
        std::string database;
        Engine::Int32 hostport = 0;

        bool operator!=(const DBlinkinfo& other) const;
        bool operator==(const DBlinkinfo& other) const { return !(*this != other); }
        // For dumps only: never holds the password.
        std::string toString() const;
    };

    enum DBType {
        DBT_Unknown = 0,
        DBT_Game = 1,
        DBT_LogNormal = 2,
        DBT_LogChat = 3,
    };

    DunmereConfig();

    DunmereConfig(const DunmereConfig&) = delete;
    DunmereConfig& operator=(const DunmereConfig&) = delete;

    // Main thread, at start-up. Reads the whole file; `frames` stamps a
    // successful load.
    bool loadConfig(Engine::UInt64 frames) EXCLUDES(mInnerMutex);
    // Main thread, on the reload signal. Reads "ValidHost" of "Http" and the
    // whole "GM" section; `frames` is the number of the reloading frame.
    bool loadDynamicConfig(Engine::UInt64 frames) EXCLUDES(mInnerMutex);

    // Any thread; each takes the inner mutex.
    Engine::Int32 getMaxClients() const EXCLUDES(mInnerMutex);
    Engine::Int32 getServicePort() const EXCLUDES(mInnerMutex);
    Engine::Int32 getHttpServicePort() const EXCLUDES(mInnerMutex);
    Engine::Int32 getWorkNum() const EXCLUDES(mInnerMutex);
    Engine::UInt64 getFramestamp() const EXCLUDES(mInnerMutex);
    bool getGMDBLinkinfoChanged() const EXCLUDES(mInnerMutex);
    // Addresses allowed on the game-server port ("ValidHost" of "Server");
    // false when the file lists none, which allows any address.
    bool getGameServerHosts(std::vector<std::string>& hosts) const EXCLUDES(mInnerMutex);
    // Seconds a game-server connection has to log in.
    Engine::Int32 getLoginTimeout() const EXCLUDES(mInnerMutex);
    // Limits of the HTTP service, read at start-up only.
    Engine::Int32 getHttpRequestTimeout() const EXCLUDES(mInnerMutex);
    Engine::Int32 getHttpMaxConnections() const EXCLUDES(mInnerMutex);
    Engine::Int32 getHttpMaxConnectionsPerAddress() const EXCLUDES(mInnerMutex);

    // Any thread (GM handlers). Copies the GM log database link; always true.
    bool getGMDBLinkinfo(DBlinkinfo& linkinfo) const EXCLUDES(mInnerMutex);
    // Any thread (GM handlers). Appends the link that serves server `id` in
    // the kind `dbtype`, or every link of the kind when `id` is 0; never
    // clears `linkinfo`. False (with an error line) when the kind indexes no
    // server or `id` is not indexed; false silently for an unknown kind.
    bool getDBLinkinfo(Engine::Int32 id, DBType dbtype, std::vector<DBlinkinfo>& linkinfo) const EXCLUDES(mInnerMutex);
    // Any thread. Every link of the kind `dbtype`, each once; empty (without
    // an error line) when the kind has none.
    std::vector<DBlinkinfo> getLinksOfKind(DBType dbtype) const EXCLUDES(mInnerMutex);

    // Between lock() and unlock() only.
    std::string getKey() const REQUIRES(mInnerMutex);
    std::map<std::string, Engine::Int32> getValidHosts() const REQUIRES(mInnerMutex);
    // Whether a GM caller from `address` is admitted: a "ValidHost" list of
    // "Http" admits only its addresses (an empty list nobody); without a list
    // every address is admitted. Both are said at each load.
    bool admitsHost(const std::string& address) const REQUIRES(mInnerMutex);
    void lock() const ACQUIRE(mInnerMutex);
    void unlock() const RELEASE(mInnerMutex);

    // Logs the game and log database links (without passwords).
    void dumpDBLinkinfo() const EXCLUDES(mInnerMutex);

private:
    // One kind of database: server ID -> position, position -> link.
    struct LinkTable {
        std::map<Engine::Int32, Engine::Int32> index;
        std::map<Engine::Int32, DBlinkinfo> links;
    };

    // What a load reads, parsed whole before anything is swapped in.
    struct Dynamic {
        std::map<std::string, Engine::Int32> validHosts;
        bool validHostsListed = false;
        Engine::Int32 workerNum = 0;
        std::string key;
        DBlinkinfo gmDB;
        LinkTable game;
        LinkTable logNormal;
        LinkTable logChat;
    };

    bool readFile(Json::Value& root);
    bool parseDynamic(const Json::Value& root, bool reload, Dynamic& out);
    // The start-up warnings a loaded file deserves: keys Dunmere does not
    // read (only in the sections a reload reads, at a reload), host lists
    // that admit everybody or nobody, an empty signing key.
    void warn(const Json::Value& root, const Dynamic& parsed, bool reload);
    void apply(Dynamic& parsed) REQUIRES(mInnerMutex);
    const LinkTable* selectTable(DBType dbtype) const REQUIRES(mInnerMutex);

    mutable Engine::Mutex mInnerMutex;
    mutable Engine::ConsoleLogger mLogger;
    Engine::Int32 mMaxClients GUARDED_BY(mInnerMutex);
    Engine::Int32 mServicePort GUARDED_BY(mInnerMutex);
    Engine::Int32 mHttpServicePort GUARDED_BY(mInnerMutex);
    std::vector<std::string> mGameServerHosts GUARDED_BY(mInnerMutex);
    bool mGameServerHostsListed GUARDED_BY(mInnerMutex);
    Engine::Int32 mLoginTimeout GUARDED_BY(mInnerMutex);
    Engine::Int32 mHttpRequestTimeout GUARDED_BY(mInnerMutex);
    Engine::Int32 mHttpMaxConnections GUARDED_BY(mInnerMutex);
    Engine::Int32 mHttpMaxConnectionsPerAddress GUARDED_BY(mInnerMutex);
    std::map<std::string, Engine::Int32> mValidHosts GUARDED_BY(mInnerMutex);
    bool mValidHostsListed GUARDED_BY(mInnerMutex);
    Engine::Int32 mWorkerNum GUARDED_BY(mInnerMutex);
    std::string mKey GUARDED_BY(mInnerMutex);
    DBlinkinfo mGMDBinfo GUARDED_BY(mInnerMutex);
    LinkTable mGame GUARDED_BY(mInnerMutex);
    LinkTable mLogNormal GUARDED_BY(mInnerMutex);
    LinkTable mLogChat GUARDED_BY(mInnerMutex);
    Engine::UInt64 mFramestamp GUARDED_BY(mInnerMutex);
    bool mGMDBinfoChanged GUARDED_BY(mInnerMutex);
};

#endif
