/*
 * Loads dmr.json and serves its values to other threads under one inner mutex. At start-up,
 * loadConfig reads the whole file: ports, client and connection limits, time-outs and game-server
 * hosts, then the reloadable part. Later, loadDynamicConfig rereads only the reloadable part: the
 * HTTP host list, the GM worker count and key, and the GM log and game database links. Both parse
 * into locals first and take the mutex only to store the results, so a file that fails to parse
 * leaves the values in force untouched. Most getters copy their value out under that mutex;
 * getKey, getValidHosts and admitsHost take no lock themselves, and lock() and unlock() let a
 * caller hold it around them.
 */
#include "DunmereConfig.h"

#include <json/json.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

#include "ConfigKeys.h"
#include "GMJson.h"
#include "JsonReader.h"
#include "HTTP/HttpServer.h"
#include "ScopedLock.h"

using Engine::Int32;
using Engine::UInt64;

namespace {

// Opened by relative name, so it is read from the working directory.
const char* const kConfigFile = "dmr.json";
const Int32 kDefaultLoginTimeout = 30;
// Defaults in seconds derived from the HTTP server's millisecond default; integer division drops
// any fraction of a second.
const Int32 kDefaultHttpRequestTimeout = static_cast<Int32>(Engine::HTTP::HttpServer::kDefaultRequestTimeoutMs / 1000);
// Longest time-out in seconds; the services take milliseconds in 32 bits.
const Int32 kMaxTimeout = 3600;
const Int32 kDefaultHttpMaxConnections = static_cast<Int32>(Engine::HTTP::HttpServer::kDefaultMaxConnections);
const Int32 kDefaultHttpMaxConnectionsPerAddress =
    static_cast<Int32>(Engine::HTTP::HttpServer::kDefaultMaxConnectionsPerAddress);

// Every key of dmr.json that Dunmere reads; any other is named at start-up,
// so that a misspelt key does not silently read as its default.
std::vector<std::string> knownKeys()
{
    std::vector<std::string> keys = {"Server.MaxClients",
                                     "Server.ServicePort",
                                     "Server.ValidHost",
                                     "Server.LoginTimeout",
                                     "Http.ServicePort",
                                     "Http.ValidHost",
                                     "Http.RequestTimeout",
                                     "Http.MaxConnections",
                                     "Http.MaxConnectionsPerAddress",
                                     "GM.WorkerNum",
                                     "GM.Key"};
    const char* const linkKeys[] = {"Hostname", "Hostport", "Username", "Password", "Database"};
    // The four link sections share five keys, and only the three game lists add ServerID. For
    // example, "GM.GameDB.Database[]" and "Hostname" yield "GM.GameDB.Database[].Hostname".
    for (const std::string link :
         {"GM.GMLogDB", "GM.GameDB.Database[]", "GM.GameDB.Log_Normal[]", "GM.GameDB.Log_Chat[]"}) {
        for (const char* key : linkKeys) {
            keys.push_back(link + "." + key);
        }
        if (link != "GM.GMLogDB") {
            keys.push_back(link + ".ServerID");
        }
    }
    return keys;
}

// The sections a reload reads.
const char* const kReloadedSections[] = {"Http", "GM"};

// A member of `parent` read as an integer; `where` names the section.
Int32 readInt(const Json::Value& parent, const char* key, const std::string& where)
{
    // The dotted path, such as "Server.MaxClients", is passed along for readJsonInt's messages.
    return readJsonInt(parent[key], where + "." + key);
}

// Like readInt, but a missing member gives `fallback` and the value must be positive.
Int32 readPositive(const Json::Value& parent, const char* key, Int32 fallback, const std::string& where)
{
    // Only an absent key takes the default. A present 0 or negative value throws, so an explicit 0
    // is never read as the default.
    if (!parent.isMember(key)) {
        return fallback;
    }
    Int32 value = readInt(parent, key, where);
    if (value <= 0) {
        throw std::runtime_error(where + "." + key + " is not a positive integer");
    }
    return value;
}

// A member that must be an object (or be missing, which reads as empty).
const Json::Value& readObject(const Json::Value& parent, const char* key, const std::string& where)
{
    const Json::Value& value = parent[key];
    // A missing member is a null value and passes. Members read from a null value are null as
    // well, so a missing section reads as empty all the way down.
    if (!value.isNull() && !value.isObject()) {
        throw std::runtime_error(where + "." + key + " is not an object");
    }
    return value;
}

const Json::Value& readList(const Json::Value& parent, const char* key, const std::string& where)
{
    const Json::Value& value = parent[key];
    if (!value.isNull() && !value.isArray()) {
        throw std::runtime_error(where + "." + key + " is not a list");
    }
    return value;
}

DunmereConfig::DBlinkinfo readLink(const Json::Value& link, const std::string& where)
{
    // A missing link is not an error here; its fields are then read from a null value.
    if (!link.isNull() && !link.isObject()) {
        throw std::runtime_error(where + " is not an object");
    }
    DunmereConfig::DBlinkinfo info;
    info.hostname = readJsonText(link["Hostname"], where + ".Hostname");
    info.username = readJsonText(link["Username"], where + ".Username");
    info.password = readJsonText(link["Password"], where + ".Password");
    info.database = readJsonText(link["Database"], where + ".Database");
    info.hostport = readInt(link, "Hostport", where);
    return info;
}

template <typename Table>
void readLinkTable(const Json::Value& gameDB, const char* key, Table& table)
{
    // Items are stored under their list position, so the links keep the file's order and the index
    // maps each server ID to that position.
    const std::string where = std::string("GM.GameDB.") + key;
    const Json::Value& list = readList(gameDB, key, "GM.GameDB");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string item = where + "[" + std::to_string(i) + "]";
        Int32 position = static_cast<Int32>(i);
        table.links[position] = readLink(list[i], item);
        const Json::Value& ids = readList(list[i], "ServerID", item);
        // ServerID must be a list of integers. If items 0 and 2 both list ServerID 5, the index
        // maps 5 to 2. A link with no ServerID is reached only through id 0 in getDBLinkinfo.
        for (Json::ArrayIndex j = 0; j < ids.size(); ++j) {
            if (!ids[j].isInt()) {
                throw std::runtime_error(item + ".ServerID holds a value that is not an integer");
            }
            // The last link that names a server serves it.
            table.index[ids[j].asInt()] = position;
        }
    }
}

// A missing list has size 0 and gives an empty vector.
std::vector<std::string> readHostList(const Json::Value& list, const std::string& where)
{
    std::vector<std::string> hosts;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        hosts.push_back(readJsonText(list[i], where + "[" + std::to_string(i) + "]"));
    }
    return hosts;
}

}  // namespace

bool DunmereConfig::DBlinkinfo::operator!=(const DBlinkinfo& other) const
{
    // Compares every field, so a change to the password alone still marks the GM log link as
    // changed.
    return hostname != other.hostname || username != other.username || password != other.password ||
           database != other.database || hostport != other.hostport;
}

std::string DunmereConfig::DBlinkinfo::toString() const
{
    // The password is left out of the text, as in "user@host:3306/name".
    return username + "@" + hostname + ":" + std::to_string(hostport) + "/" + database;
}

// The ports and client count start at 0 until loadConfig sets them; Dunmere refuses a port of 0.
DunmereConfig::DunmereConfig()
    : mLogger("DunmereConfig"), mMaxClients(0), mServicePort(0), mHttpServicePort(0),
      mLoginTimeout(kDefaultLoginTimeout), mHttpRequestTimeout(kDefaultHttpRequestTimeout),
      mHttpMaxConnections(kDefaultHttpMaxConnections),
      mHttpMaxConnectionsPerAddress(kDefaultHttpMaxConnectionsPerAddress), mValidHostsListed(false), mWorkerNum(0),
      mFramestamp(0), mGMDBinfoChanged(false)
{}

bool DunmereConfig::readFile(Json::Value& root)
{
    std::ifstream file(kConfigFile, std::ios::binary);
    if (!file) {
        mLogger.error("Load %s failed.", kConfigFile);
        return false;
    }
    std::string text;
    try {
        // Reading into a string can throw, for example bad_alloc; that case is reported like a
        // file that cannot be opened.
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        mLogger.error("Load %s failed.", kConfigFile);
        return false;
    }
    std::string errors;
    if (!Engine::readJson(text, &root, &errors)) {
        mLogger.error("Config format error: %s.", errors.c_str());
        return false;
    }
    // A null root passes, and every section is then read as missing.
    if (!root.isNull() && !root.isObject()) {
        mLogger.error("Config format error: %s.", "the file does not hold one JSON object");
        return false;
    }
    return true;
}

// Reads "ValidHost" of "Http" and the "GM" section into `out`. The error line
// names the step that failed, as the two loads word it.
bool DunmereConfig::parseDynamic(const Json::Value& root, bool reload, Dynamic& out)
{
    try {
        const Json::Value& http = readObject(root, "Http", "root");
        // validHostsListed separates an absent key, which admits every address, from an empty
        // list, which admits none.
        out.validHostsListed = http.isMember("ValidHost");
        std::vector<std::string> hosts = readHostList(readList(http, "ValidHost", "Http"), "Http.ValidHost");
        for (size_t i = 0; i < hosts.size(); ++i) {
            // Duplicates keep one entry holding the last position: ["a","b","a"] maps "a" to 2.
            // Only the presence of a key is used by admitsHost.
            out.validHosts[hosts[i]] = static_cast<Int32>(i);
        }
    } catch (const std::exception& e) {
        mLogger.error("%s", e.what());
        mLogger.error("%s", reload ? "Update valid hosts failed." : "Load valid hosts failed.");
        return false;
    }
    try {
        const Json::Value& gm = readObject(root, "GM", "root");
        out.workerNum = readInt(gm, "WorkerNum", "GM");
        out.key = readJsonText(gm["Key"], "GM.Key");
        out.gmDB = readLink(gm["GMLogDB"], "GM.GMLogDB");
        const Json::Value& gameDB = readObject(gm, "GameDB", "GM");
        // Each table is filled into a fresh Dynamic, so links dropped from the file disappear on
        // reload instead of lingering.
        readLinkTable(gameDB, "Database", out.game);
        readLinkTable(gameDB, "Log_Normal", out.logNormal);
        readLinkTable(gameDB, "Log_Chat", out.logChat);
    } catch (const std::exception& e) {
        mLogger.error("%s", e.what());
        mLogger.error("%s", reload ? "Update GMSystem config failed." : "Load GMSystem config failed.");
        return false;
    }
    return true;
}

void DunmereConfig::warn(const Json::Value& root, const Dynamic& parsed, bool reload)
{
    // A reload reads its sections alone, and only they are checked.
    Json::Value reloaded(Json::objectValue);
    // A start-up check covers the whole file. A reload copies only Http and GM into an empty
    // object, so Server keys, which a reload does not read, are not reported.
    if (reload) {
        for (const char* section : kReloadedSections) {
            if (root.isMember(section)) {
                reloaded[section] = root[section];
            }
        }
    }
    const std::string unread = Engine::listUnreadKeys(reload ? reloaded : root, knownKeys());
    if (!unread.empty()) {
        mLogger.error("Config keys not read (misspelt?): %s.", Engine::logText(unread).c_str());
    }
    if (!parsed.validHostsListed) {
        mLogger.error("Http.ValidHost is not set: GM requests are taken from every address.");
    } else if (parsed.validHosts.empty()) {
        mLogger.error("Http.ValidHost is empty: every GM request is refused.");
    }
    if (parsed.key.empty()) {
        mLogger.error("GM.Key is empty: every GM request is refused.");
    }
}

void DunmereConfig::apply(Dynamic& parsed)
{
    // Swaps rather than copies, leaving the old values in parsed, which the caller then discards;
    // both callers hold mInnerMutex here.
    mValidHosts.swap(parsed.validHosts);
    mValidHostsListed = parsed.validHostsListed;
    mWorkerNum = parsed.workerNum;
    mKey.swap(parsed.key);
    std::swap(mGame, parsed.game);
    std::swap(mLogNormal, parsed.logNormal);
    std::swap(mLogChat, parsed.logChat);
}

bool DunmereConfig::loadConfig(UInt64 frames)
{
    mLogger.log("Loading config...");
    Json::Value root;
    if (!readFile(root)) {
        return false;
    }
    Int32 maxClients = 0, servicePort = 0, httpPort = 0;
    Int32 loginTimeout = 0, requestTimeout = 0, maxConnections = 0, maxConnectionsPerAddress = 0;
    std::vector<std::string> gameServerHosts;
    bool gameServerHostsListed = false;
    try {
        const Json::Value& server = readObject(root, "Server", "root");
        const Json::Value& http = readObject(root, "Http", "root");
        // MaxClients and the two ports have no default. Dunmere later refuses a port of 0 and a
        // MaxClients outside 1..9999.
        maxClients = readInt(server, "MaxClients", "Server");
        servicePort = readInt(server, "ServicePort", "Server");
        httpPort = readInt(http, "ServicePort", "Http");
        // Ports are range-checked to 0..65535 so the later 16-bit cast keeps them; 0 passes here
        // and is refused by Dunmere.
        if (servicePort < 0 || servicePort > std::numeric_limits<Engine::UInt16>::max() || httpPort < 0 ||
            httpPort > std::numeric_limits<Engine::UInt16>::max()) {
            throw std::runtime_error("a ServicePort is not a port number");
        }
        gameServerHostsListed = server.isMember("ValidHost");
        gameServerHosts = readHostList(readList(server, "ValidHost", "Server"), "Server.ValidHost");
        loginTimeout = readPositive(server, "LoginTimeout", kDefaultLoginTimeout, "Server");
        requestTimeout = readPositive(http, "RequestTimeout", kDefaultHttpRequestTimeout, "Http");
        maxConnections = readPositive(http, "MaxConnections", kDefaultHttpMaxConnections, "Http");
        maxConnectionsPerAddress =
            readPositive(http, "MaxConnectionsPerAddress", kDefaultHttpMaxConnectionsPerAddress, "Http");
        // The 3600 s cap keeps the millisecond values, at most 3600000, within the services'
        // 32-bit arguments.
        if (requestTimeout > kMaxTimeout || loginTimeout > kMaxTimeout) {
            throw std::runtime_error("a time-out is over " + std::to_string(kMaxTimeout) + " seconds");
        }
    } catch (const std::exception& e) {
        mLogger.error("Config format error: %s.", e.what());
        return false;
    }
    Dynamic parsed;
    if (!parseDynamic(root, false, parsed)) {
        return false;
    }
    warn(root, parsed, false);
    // A present but empty list refuses every game server, while an absent key leaves the TCP
    // service without an address list.
    if (gameServerHostsListed && gameServerHosts.empty()) {
        mLogger.error("Server.ValidHost is empty: every game server is refused.");
    }
    // Everything is stored in one locked step, so a reader never sees half a load.
    Engine::ScopedLock lock(mInnerMutex);
    mMaxClients = maxClients;
    mServicePort = servicePort;
    mHttpServicePort = httpPort;
    mGameServerHosts = gameServerHosts;
    mGameServerHostsListed = gameServerHostsListed;
    mLoginTimeout = loginTimeout;
    mHttpRequestTimeout = requestTimeout;
    mHttpMaxConnections = maxConnections;
    mHttpMaxConnectionsPerAddress = maxConnectionsPerAddress;
    // Start-up sets the GM log link without touching the changed flag; only a reload compares
    // against it.
    mGMDBinfo = parsed.gmDB;
    apply(parsed);
    // Records the frame of this load; the start-up load is stamped 0.
    mFramestamp = frames;
    return true;
}

bool DunmereConfig::loadDynamicConfig(UInt64 frames)
{
    mLogger.log("Loading dynamic config...");
    Json::Value root;
    if (!readFile(root)) {
        return false;
    }
    Dynamic parsed;
    if (!parseDynamic(root, true, parsed)) {
        return false;
    }
    warn(root, parsed, true);
    Engine::ScopedLock lock(mInnerMutex);
    // The flag says whether this reload, not an earlier one, changed the GM log link: a reload
    // with the same link clears it.
    if (parsed.gmDB != mGMDBinfo) {
        mGMDBinfo = parsed.gmDB;
        mGMDBinfoChanged = true;
    } else {
        mGMDBinfoChanged = false;
    }
    apply(parsed);
    mFramestamp = frames;
    // Logged after apply, so the summary shows the values now in force.
    const std::string hosts = mValidHostsListed ? std::to_string(mValidHosts.size()) + " GM hosts" : "any GM host";
    mLogger.log("Dynamic config applied: %s, GM log %s%s, %zu game, %zu Log_Normal and %zu Log_Chat links.",
                hosts.c_str(), Engine::logText(mGMDBinfo.toString()).c_str(), mGMDBinfoChanged ? " (changed)" : "",
                mGame.links.size(), mLogNormal.links.size(), mLogChat.links.size());
    return true;
}

Int32 DunmereConfig::getMaxClients() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mMaxClients;
}

Int32 DunmereConfig::getServicePort() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mServicePort;
}

Int32 DunmereConfig::getHttpServicePort() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mHttpServicePort;
}

Int32 DunmereConfig::getWorkNum() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mWorkerNum;
}

UInt64 DunmereConfig::getFramestamp() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mFramestamp;
}

bool DunmereConfig::getGMDBLinkinfoChanged() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mGMDBinfoChanged;
}

bool DunmereConfig::getGameServerHosts(std::vector<std::string>& hosts) const
{
    Engine::ScopedLock lock(mInnerMutex);
    // Copies the list out and reports whether the key was present, so the caller can tell an
    // absent list from an empty one.
    hosts = mGameServerHosts;
    return mGameServerHostsListed;
}

Int32 DunmereConfig::getLoginTimeout() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mLoginTimeout;
}

Int32 DunmereConfig::getHttpRequestTimeout() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mHttpRequestTimeout;
}

Int32 DunmereConfig::getHttpMaxConnections() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mHttpMaxConnections;
}

Int32 DunmereConfig::getHttpMaxConnectionsPerAddress() const
{
    Engine::ScopedLock lock(mInnerMutex);
    return mHttpMaxConnectionsPerAddress;
}

bool DunmereConfig::getGMDBLinkinfo(DBlinkinfo& linkinfo) const
{
    Engine::ScopedLock lock(mInnerMutex);
    linkinfo = mGMDBinfo;
    // Always true; the copy is taken under the lock.
    return true;
}

const DunmereConfig::LinkTable* DunmereConfig::selectTable(DBType dbtype) const
{
    // Both callers hold mInnerMutex when they call this; an unknown type gives null.
    switch (dbtype) {
    case DBT_Game:
        return &mGame;
    case DBT_LogNormal:
        return &mLogNormal;
    case DBT_LogChat:
        return &mLogChat;
    default:
        return nullptr;
    }
}

bool DunmereConfig::getDBLinkinfo(Int32 id, DBType dbtype, std::vector<DBlinkinfo>& linkinfo) const
{
    Engine::ScopedLock lock(mInnerMutex);
    const LinkTable* table = selectTable(dbtype);
    if (table == nullptr) {
        return false;
    }
    // An empty index fails even for id 0, so a table whose links name no ServerID yields nothing.
    if (table->index.empty()) {
        mLogger.error("Can not find DB info by serverID = %d.", id);
        return false;
    }
    // id 0 asks for every link of the type, appended in list order.
    if (id == 0) {
        for (const auto& link : table->links) {
            linkinfo.push_back(link.second);
        }
        return true;
    }
    auto it = table->index.find(id);
    if (it == table->index.end()) {
        mLogger.error("Can not find DB info by serverID = %d.", id);
        return false;
    }
    // The index holds a list position, which at() looks up. Results are appended to linkinfo,
    // which is not cleared first.
    linkinfo.push_back(table->links.at(it->second));
    return true;
}

std::vector<DunmereConfig::DBlinkinfo> DunmereConfig::getLinksOfKind(DBType dbtype) const
{
    Engine::ScopedLock lock(mInnerMutex);
    std::vector<DBlinkinfo> links;
    const LinkTable* table = selectTable(dbtype);
    // Lists every link whether or not a server ID names it; an unknown type gives an empty list.
    if (table != nullptr) {
        for (const auto& link : table->links) {
            links.push_back(link.second);
        }
    }
    return links;
}

std::string DunmereConfig::getKey() const
{
    // Reads without locking, unlike the getters above.
    return mKey;
}

std::map<std::string, Int32> DunmereConfig::getValidHosts() const
{
    // Returns a copy, taken without locking.
    return mValidHosts;
}

bool DunmereConfig::admitsHost(const std::string& address) const
{
    // An absent list admits every address, while a listed one, even an empty one, admits only its
    // entries. No lock is taken here; isHostValid holds it through lock().
    return !mValidHostsListed || mValidHosts.count(address) != 0;
}

void DunmereConfig::lock() const
{
    // lock() and unlock() let a caller hold the inner mutex across readers that take no lock of
    // their own, such as admitsHost.
    mInnerMutex.lock();
}

void DunmereConfig::unlock() const
{
    mInnerMutex.unlock();
}

void DunmereConfig::dumpDBLinkinfo() const
{
    Engine::ScopedLock lock(mInnerMutex);
    const struct {
        const char* name;
        const LinkTable* table;
    } kinds[] = {{"Game", &mGame}, {"Log_Normal", &mLogNormal}, {"Log_Chat", &mLogChat}};
    for (const auto& kind : kinds) {
        // Walks the index, so each server ID is logged with its link, and a link that no ID names
        // is not logged.
        for (const auto& entry : kind.table->index) {
            mLogger.log("%s server %d: %s", kind.name, entry.first,
                        kind.table->links.at(entry.second).toString().c_str());
        }
    }
}
