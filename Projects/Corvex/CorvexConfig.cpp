/*
 * Reads and checks cx.json at start-up. loadConfig fills `root`, and the caller passes it with its
 * Handlers member to startPaySystems. startPaySystems builds `known` from coreKeys, adds each
 * started handler's keys with addHandlerKeys, and only after the last section does warnUnreadKeys
 * compare `known` against the whole file. Along the way it fills mPaySystems and mCallbackUrl and
 * registers the forbidden-list watch in mFileModified. checkPort and readValidHosts are helpers
 * for checking values the caller has already read from ServerConfig.
 */
#include "Corvex.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include <json/json.h>

#include "ConfigKeys.h"
#include "JsonReader.h"
#include "PaySystemConfig.h"
#include "PaySystemHandler.h"
#include "StringUtils.h"

// Corvex's start-up reading of cx.json: the file itself, the pay systems its
// Handlers section configures, the ports and game-server addresses it names,
// and the warning about keys nobody reads.

using Engine::Int32;

namespace {

// A bare name, so it is opened relative to the working directory; configPath turns it into a full
// path for the failure lines.
const char* const kConfigFile = "cx.json";
// The game servers' addresses; the only ones the game-server port takes.
const char* const kValidHost = "ValidHost";

// Every key of cx.json that the core reads. A pay type's section holds, in
// addition, the settings its channel handler reads for itself; they are
// recorded while the handler starts (PaySystemConfig::SectionReads).
const char* const kKnownKeys[] = {
    "ServerConfig.MaxClients",
    "ServerConfig.ServicePort",
    "ServerConfig.ValidHost",
    "ServerConfig.KickClientKey",
    "ServerConfig.Http.Hostport",
    "ServerConfig.Http.GenOrderSerialUrl",
    "ServerConfig.Http.MaxConnections",
    "ServerConfig.Http.MaxConnectionsPerAddress",
    "ServerConfig.Database.Hostname",
    "ServerConfig.Database.Hostport",
    "ServerConfig.Database.Username",
    "ServerConfig.Database.Password",
    "ServerConfig.Database.Database",
    "ServerConfig.Database.LinkTimeoutSeconds",
    "Handlers.*.Callback",
    "Handlers.*.WorkerNum",
    "Handlers.*.Debug",
    "Handlers.*.VerifyUrl",
    "Handlers.*.VerifyUrl_Debug",
    "Handlers.*.OrderSerialFunction",
    "Handlers.*.Products[].ProductID",
    "Handlers.*.Products[].Price",
};
// Gold money is read for the one pay type that sells it.
const char* const kGoldMoneyKey = ".Products[].GoldMoney";
// A handler reads either form of a setting by its Debug flag; the other form
// is the setting for the other mode, not a typo.
const char* const kDebugSuffix = "_Debug";

const char* const kUnreadKeys = "Keys of cx.json that Corvex does not read (misspelt?): %s";
const char* const kPortNotSet = "%s is %s: set a port from 1 to 65535.";
const char* const kUnknownSection = "Handlers.%s: no pay type of this name; the section is left out.";
const char* const kTooFewWorkers =
    "Handlers.%s.WorkerNum is %s: a pay system needs 1 worker or more; the pay type is left out.";
const char* const kNotStarted = "Pay system %s did not start; the pay type is left out.";
const char* const kNoCallback =
    "Handlers.%s has no Callback: its channel's notifications and web order serials reach no pay system.";

}  // namespace

bool Corvex::loadConfig(Json::Value& root)
{
    mLogger.log("Loading config...");
    // Cleared so that a failed open which sets no errno reports "reason unknown" rather than an
    // older code.
    errno = 0;
    std::ifstream file(kConfigFile, std::ios::binary);
    if (!file) {
        // Saved before logging, since the logger's own calls could change errno.
        const int error = errno;
        mLogger.error("Load %s failed.", kConfigFile);
        mLogger.error("Cannot open the configuration file %s: %s.", configPath().c_str(),
                      error != 0 ? std::strerror(error) : "reason unknown");
        return false;
    }
    std::string text;
    // The whole file is read into memory. A bad_alloc from a file too large for memory becomes
    // false with a line, instead of an exception leaving start-up.
    try {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        mLogger.error("No more memory.");
        return false;
    }
    std::string errors;
    if (!Engine::readJson(text, &root, &errors)) {
        mLogger.error("Config format error: %s.", errors.c_str());
        mLogger.error("The configuration file %s is not valid JSON; the lines and columns above are in it.",
                      configPath().c_str());
        return false;
    }
    // Valid JSON whose root is an array, number or string is rejected here, because every later
    // lookup treats the root as an object.
    if (!root.isObject()) {
        mLogger.error("Config format error: %s.", "the root is not an object");
        mLogger.error("The configuration file %s holds no JSON object.", configPath().c_str());
        return false;
    }
    return true;
}

std::string Corvex::configPath()
{
    // Relative to the working folder, which the operator may not know.
    char folder[4096];
    // getcwd fails when the path does not fit in 4096 bytes, among other cases; the line then
    // names the bare file instead.
    if (getcwd(folder, sizeof(folder)) == nullptr) {
        return kConfigFile;
    }
    return Engine::logText(std::string(folder) + "/" + kConfigFile);
}

void Corvex::warnUnreadKeys(const Json::Value& root, const std::vector<std::string>& known)
{
    const std::string unread = Engine::listUnreadKeys(root, known);
    // An empty result means every member of the file is covered by `known`, so nothing is logged.
    if (!unread.empty()) {
        mLogger.error(kUnreadKeys, Engine::logText(unread).c_str());
    }
}

std::vector<std::string> Corvex::coreKeys()
{
    std::vector<std::string> known(std::begin(kKnownKeys), std::end(kKnownKeys));
    // The gold-money key is accepted only under the section named for PT_Tovrel; under any other
    // section it is reported as unread.
    known.push_back(std::string("Handlers.") + convertPayTypeToName(PT_Tovrel) + kGoldMoneyKey);
    return known;
}

void Corvex::addHandlerKeys(const std::string& name, const std::set<std::string>& keys, std::vector<std::string>& known)
{
    const std::string prefix = "Handlers." + name + ".";
    const size_t suffixLength = std::strlen(kDebugSuffix);
    for (const std::string& key : keys) {
        known.push_back(prefix + key);
        // Each key read is listed together with its other-mode twin, so a file that sets both
        // forms is not warned about. For section X, "VerifyUrl" adds "Handlers.X.VerifyUrl" and
        // "Handlers.X.VerifyUrl_Debug", and "VerifyUrl_Debug" adds the same two. The size test
        // keeps a key that is exactly "_Debug" from being stripped to an empty name.
        const bool debugForm =
            key.size() > suffixLength && key.compare(key.size() - suffixLength, suffixLength, kDebugSuffix) == 0;
        known.push_back(prefix + (debugForm ? key.substr(0, key.size() - suffixLength) : key + kDebugSuffix));
    }
}

// Returns false only when no pay system started. A section that is not an object throws
// std::runtime_error, and the caller must handle it.
bool Corvex::startPaySystems(Json::Value& root, const Json::Value& handlers)
{
    mLogger.log("Start pay system...");
    Int32 count = 0;
    std::vector<std::string> known = coreKeys();
    PaySystemHandlerFactory& factory = PaySystemHandlerFactory::getInstance();
    // getMemberNames() is in byte order of the names.
    for (const std::string& name : handlers.getMemberNames()) {
        const Json::Value& section = handlers[name];
        if (!section.isObject()) {
            throw std::runtime_error("Handlers." + name + " is not an object");
        }
        const std::string where = "Handlers." + name;
        std::string callback = PaySystemConfig::getString(section, "Callback", where);
        PayType payType = convertPayTypeFromName(name.c_str());
        // Which settings a section's handler reads is known only once it
        // has started; the sections left out before are not checked.
        const std::string unchecked = where + ".*";
        // A section of unknown name is listed as "Handlers.name.*". That way its keys do not also
        // appear in the unread-keys warning, and the single error above is the only line about it.
        if (payType == PT_Unknown || !factory.knows(name.c_str())) {
            mLogger.error(kUnknownSection, Engine::logText(name).c_str());
            known.push_back(unchecked);
            continue;
        }
        // The default 0 makes a missing WorkerNum fail the same test as 0 or a negative value. The
        // line then says "missing" rather than a number.
        const Int32 workerNum = PaySystemConfig::getInt(section, "WorkerNum", 0, where);
        if (workerNum < 1) {
            mLogger.error(kTooFewWorkers, name.c_str(),
                          section.isMember("WorkerNum") ? std::to_string(workerNum).c_str() : "missing");
            known.push_back(unchecked);
            continue;
        }
        // The pay system gets the shared result signal, which outlives it as the header requires.
        std::unique_ptr<PaySystem> paySystem(new PaySystem(&mResultSignal));
        bool started = false;
        {
            // SectionReads records the keys read from `section` while it exists. The keys are
            // therefore taken inside this block, before it ends, and they are taken whether or not
            // startup succeeded.
            PaySystemConfig::SectionReads reads(section);
            started = paySystem->startup(payType, root);
            addHandlerKeys(name, reads.keys(), known);
        }
        if (!started) {
            mLogger.error(kNotStarted, name.c_str());
            // The unstarted pay system is destroyed here, so no entry is made for it in
            // mPaySystems or mCallbackUrl.
            continue;
        }
        if (callback.empty()) {
            // Store channels take purchase records from the game servers and
            // need no path of their own.
            std::unique_ptr<PaySystemHandler> probe(factory.create(name.c_str()));
            if (probe && !probe->needPay()) {
                mLogger.error(kNoCallback, name.c_str());
            }
        }
        mPaySystems[payType] = std::move(paySystem);
        // An empty Callback is stored under the empty key too. Two pay types with the same
        // Callback leave only the later one, in name byte order, in the map.
        mCallbackUrl[callback] = payType;
        mLogger.log("Found pay system %s.", name.c_str());
        ++count;
    }
    warnUnreadKeys(root, known);
    // The watch starts at modification time 0 with onReloadForbiddenList as its callback.
    mFileModified[kForbiddenFile].reset(new FileModifiedInfo());
    mFileModified[kForbiddenFile]->mCallback = &Corvex::onReloadForbiddenList;
    mLogger.log("Start PayType Num : %d", count);
    if (count == 0) {
        mLogger.error("No pay system found.");
        const Engine::UInt32 configured = static_cast<Engine::UInt32>(handlers.size());
        // The two messages separate a Handlers section with no members from one whose every
        // section was left out or failed.
        if (configured == 0) {
            mLogger.error("Handlers of %s configures no pay system.", kConfigFile);
        } else {
            mLogger.error("Every pay system failed to start: %u configured in Handlers, none started; the lines "
                          "above give each cause.",
                          configured);
        }
        return false;
    }
    return true;
}

// The caller has already read `port`; `parent` and `key` serve only to tell whether the value was
// absent. For example, a present 0 logs "… is 0", and an absent key logs "… is missing". 70000
// fails the range test as well.
bool Corvex::checkPort(const Json::Value& parent, const char* key, const char* path, Int32 port)
{
    if (port >= 1 && port <= 65535) {
        return true;
    }
    // The object test comes first, so a parent that is not an object counts as "missing".
    const bool present = parent.isObject() && parent.isMember(key);
    mLogger.error(kPortNotSet, path, present ? std::to_string(port).c_str() : "missing");
    return false;
}

bool Corvex::readValidHosts(const Json::Value& serverConfig, std::vector<std::string>& hosts)
{
    // When the key is absent, `hosts` is left as it was. An empty list returns true and appends
    // nothing. Entries are always appended, never replacing what `hosts` held.
    if (!serverConfig.isMember(kValidHost)) {
        return false;
    }
    const Json::Value& list = serverConfig[kValidHost];
    if (!list.isArray()) {
        throw std::runtime_error(std::string("ServerConfig.") + kValidHost + " is not a list");
    }
    for (const Json::Value& host : list) {
        // The entries before the first non-string value are already in `hosts` when the exception
        // is thrown.
        if (!host.isString()) {
            throw std::runtime_error(std::string("ServerConfig.") + kValidHost + " holds a value that is not a string");
        }
        hosts.push_back(host.asString());
    }
    return true;
}
