/*
 * Runs the payment server: game servers connect to a TCP service and log in with a server ID,
 * while the HTTP service hands payment callbacks and web order-serial requests to the pay systems,
 * which queue their results. On the main thread, update() drains each connection's messages and
 * dispatches them, then moves pay results, order serials and finished-order records from every pay
 * system to the game server they name. A delivered payment is kept until that server acknowledges
 * it. After a confirmed acknowledgement its transaction is held back until its record is served
 * and a grace time has passed. mMutexClients guards the connection maps shared with the service's
 * event callback and the HTTP routes that list or kick servers.
 */
#include "Corvex.h"

#include <signal.h>
#include <sys/stat.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <json/json.h>

#include "GameProtocol.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpServer.h"
#include "JsonWriter.h"
#include "NetServer.h"
#include "PaySystemConfig.h"
#include "PaySystemHandler.h"
#include "ScopedLock.h"
#include "StringUtils.h"
#include "TabFile.h"
#include "MonotonicClock.h"

using Engine::Int32;
using Engine::monotonicMs;

namespace {

// The signing key of "/KickClient" when cx.json names none; shared with the
// operators' tool that calls the route.
const char* const kDefaultKickClientKey = "CorvexKickClient@2026";
// Logged as an error at start-up whenever the key in force equals the built-in one; start-up still
// goes on.
const char* const kBuiltInKickKey = "KickClientKey is not set in ServerConfig: /KickClient accepts the built-in key, "
                                    "which is public. Set a key of your own.";
// Used as the defaults for ServerConfig.Http.MaxConnections and MaxConnectionsPerAddress when
// cx.json leaves them out.
const Engine::UInt32 kDefaultHttpConnections = Engine::HTTP::HttpServer::kDefaultMaxConnections;
const Engine::UInt32 kDefaultHttpConnectionsPerAddress = Engine::HTTP::HttpServer::kDefaultMaxConnectionsPerAddress;

// The GM server's reload signal. The payment server has no reload, and an
// operator may send it here by mistake: it is taken and logged, not left to
// end the process.
int gmReloadSignal()
{
    return SIGRTMIN + 4;
}
const char* const kNoReload =
    "Signal %d received (the GM server's reload): Corvex has no reload and goes on. cx.json is read at start-up "
    "only; %s is read again when its modification time changes.";

// Size limits passed unchanged to the game-server service's constructor.
const Int32 kMaxPackSize = 2097152;
const Int32 kMaxSendSize = 1048576;
const Int32 kMaxRecvSize = 1048576;
// Number of threads given to the HTTP service.
const Int32 kHttpThreads = 2;
// update() passes between two checks of the watched files: checkWatchedFiles runs on every 1000th
// pass.
const Engine::UInt32 kFileCheckPasses = 1000;

// How long a confirmed payment is still held back after its record was
// served, for a read of the row that raced the record.
const Engine::UInt64 kConfirmedGraceMs = 5000;
// All bits set: no clock reading reaches it, so a transaction marked with it is never expired by
// deliverResults until its record is served and the mark is replaced by a real deadline.
const Engine::UInt64 kConfirmingForever = ~Engine::UInt64(0);

// Codes put into the login answer; kNotLoggedIn is the server ID stored in mClients for a
// connection without a bound login.
const Int32 kLoginOk = 1;
const Int32 kLoginRefused = 2;
const Int32 kNotLoggedIn = -1;

// Takes the connection by value, so the reply is written through it and the handle ends here.
void answer(Engine::HTTP::OwnedHttpConnection connection, Engine::HTTP::HttpReply::StatusType status,
            const std::string& content)
{
    Engine::HTTP::HttpReply reply;
    reply.mStatus = status;
    reply.mContent = content;
    connection->write(reply);
}

}  // namespace

Corvex* Corvex::mInstance = nullptr;

Corvex::Corvex() : mLogger("Corvex")
{
    // Recorded so code holding no pointer to the object can reach the single instance; the
    // destructor clears it again.
    mInstance = this;
}

Corvex::~Corvex()
{
    // The workers answer and release the connections they still hold when
    // they stop, so the pay systems go after the HTTP service stopped and
    // before it is destroyed.
    if (mHttpServer) {
        mHttpServer->stop();
    }
    mPaySystems.clear();
    mHttpServer.reset();
    mServer.reset();
    mInstance = nullptr;
}

bool Corvex::startup(int, char**)
{
    // Recorded for the onMainThread() asserts in every method that touches the maps of kept
    // payments.
    mMainThread = std::this_thread::get_id();
    // Blocked before any thread starts, so every thread inherits the mask
    // and none is ended by it; the main loop takes it from the pending set.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, gmReloadSignal());
    if (pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0) {
        mLogger.error("Blocking signal %d failed: it would end the program.", gmReloadSignal());
    }
    Json::Value root;
    if (!loadConfig(root)) {
        return false;
    }
    Int32 maxClients = 0;
    Int32 servicePort = 0;
    Int32 httpPort = 0;
    Int32 httpMaxConnections = 0;
    Int32 httpMaxConnectionsPerAddress = 0;
    bool hostsListed = false;
    std::vector<std::string> validHosts;
    try {
        // Each getter throws on a missing or malformed value; the catch below turns any throw into
        // a logged config error and a failed start-up.
        const Json::Value& serverConfig = PaySystemConfig::getObject(root, "ServerConfig", "root");
        const Json::Value& http = PaySystemConfig::getObject(serverConfig, "Http", "ServerConfig");
        const Json::Value& handlers = PaySystemConfig::getObject(root, "Handlers", "root");
        maxClients = PaySystemConfig::getInt(serverConfig, "MaxClients", 0, "ServerConfig");
        servicePort = PaySystemConfig::getInt(serverConfig, "ServicePort", 0, "ServerConfig");
        httpPort = PaySystemConfig::getInt(http, "Hostport", 0, "ServerConfig.Http");
        httpMaxConnections = PaySystemConfig::getInt(http, "MaxConnections",
                                                     static_cast<Int32>(kDefaultHttpConnections), "ServerConfig.Http");
        // A value below 1 is refused by throwing, so it is reported the same way as a malformed
        // config.
        if (httpMaxConnections < 1) {
            throw std::runtime_error("ServerConfig.Http.MaxConnections is below 1");
        }
        httpMaxConnectionsPerAddress =
            PaySystemConfig::getInt(http, "MaxConnectionsPerAddress",
                                    static_cast<Int32>(kDefaultHttpConnectionsPerAddress), "ServerConfig.Http");
        if (httpMaxConnectionsPerAddress < 1) {
            throw std::runtime_error("ServerConfig.Http.MaxConnectionsPerAddress is below 1");
        }
        mGenOrderSerialUrl = PaySystemConfig::getString(http, "GenOrderSerialUrl", "ServerConfig.Http");
        // A port left at 0 would be one the kernel picks, and the program
        // would report success on a port nobody knows.
        const bool serviceSet = checkPort(serverConfig, "ServicePort", "ServerConfig.ServicePort", servicePort);
        const bool httpSet = checkPort(http, "Hostport", "ServerConfig.Http.Hostport", httpPort);
        // With either port unset, start-up fails after warnUnreadKeys is given the core keys plus
        // every key under Handlers.
        if (!serviceSet || !httpSet) {
            std::vector<std::string> known = coreKeys();
            known.push_back("Handlers.*.*");
            warnUnreadKeys(root, known);
            return false;
        }
        hostsListed = readValidHosts(serverConfig, validHosts);
        mKickClientKey = PaySystemConfig::getString(serverConfig, "KickClientKey", "ServerConfig");
        // An empty or missing key falls back to the built-in one rather than refusing start-up.
        if (mKickClientKey.empty()) {
            mKickClientKey = kDefaultKickClientKey;
        }
        // The built-in key is in the public source: anyone could kick servers.
        if (mKickClientKey == kDefaultKickClientKey) {
            mLogger.error("%s", kBuiltInKickKey);
        }
        // Pay systems start before either service, so no request or login can reach an empty
        // pay-system table.
        if (!startPaySystems(root, handlers)) {
            return false;
        }
    } catch (const std::exception& e) {
        mLogger.error("Config format error: %s.", e.what());
        return false;
    }

    mLogger.log("Start http service...");
    try {
        // Listens on all IPv4 interfaces; this object is the handler whose onRequest receives each
        // request.
        mHttpServer.reset(new Engine::HTTP::HttpServer("0.0.0.0", std::to_string(httpPort), kHttpThreads, this,
                                                       Engine::HTTP::HttpServer::kDefaultRequestTimeoutMs,
                                                       static_cast<Engine::UInt32>(httpMaxConnections),
                                                       static_cast<Engine::UInt32>(httpMaxConnectionsPerAddress)));
        mHttpServer->run();
    } catch (const std::exception&) {
        // Dropped at once, so the destructor does not stop a service whose start threw.
        mHttpServer.reset();
        mLogger.error("Http server faild.");
        return false;
    }

    mLogger.log("Start service...");
    mServer.reset(new Engine::Net::Server(maxClients, kMaxPackSize, kMaxSendSize, kMaxRecvSize, false, true));
    // Set before startService so the first connection event already reaches netCallback and gets
    // an entry in mClients.
    mServer->setCallback(this, &Corvex::netCallback);
    // The allowed addresses are applied only when ServerConfig lists some; a list holding a
    // non-IPv4 value fails start-up.
    if (hostsListed && !mServer->setAllowedAddresses(validHosts)) {
        mLogger.error("Config format error: %s.", "ServerConfig.ValidHost holds a value that is not an IPv4 address");
        return false;
    }
    mServer->setLoginTimeout(Engine::Net::Server::kLoginTimeoutMs);
    if (!mServer->startService(static_cast<Engine::UInt16>(servicePort))) {
        mLogger.error("Game-server service on port %d did not start.", servicePort);
        return false;
    }
    mLogger.log("Startup ok.");
    return true;
}

bool Corvex::update()
{
    assert(onMainThread());
    {
        // Held through the whole drain, so netCallback cannot add or remove entries of mClients
        // while the loop walks it.
        Engine::ScopedLock lock(mMutexClients);
        for (const auto& client : mClients) {
            Int32 clientID = client.first;
            for (;;) {
                Int32 length = 0;
                const char* data = static_cast<const char*>(mServer->recvData(clientID, length));
                // A message that does not parse is dropped and the drain goes on with the next
                // one.
                if (data == nullptr || length == 0) {
                    break;
                }
                GameMessage message;
                if (parseGameMessage(data, length, message)) {
                    dispatch(clientID, message);
                }
            }
        }
        // Payments kept for a connection that closed are released, so the
        // unfinished-order road delivers them again after a reconnect.
        for (Int32 clientID : mClosedClients) {
            // Each kept payment delivered to this connection is dropped from both maps, so the
            // next report of that transaction passes the check in deliverResults and is sent
            // again.
            for (auto it = mPayResultClients.begin(); it != mPayResultClients.end();) {
                if (it->second == clientID) {
                    mPayResults.erase(it->first);
                    it = mPayResultClients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        mClosedClients.clear();
    }

    deliverResults();

    // A pause of 1 ms between passes, cut short when a worker queues a
    // result, so a stored payment is delivered without waiting it out.
    mResultSignal.waitFor(1);

    // Example: with kFileCheckPasses at 1000, the count goes 1, 2 … 1000, the files are checked,
    // and it restarts at 0.
    if (++mUpdateCount >= kFileCheckPasses) {
        mUpdateCount = 0;
        checkWatchedFiles();
    }
    takeStraySignals();
    return true;
}

void Corvex::takeStraySignals()
{
    assert(onMainThread());
    sigset_t stray;
    sigemptyset(&stray);
    sigaddset(&stray, gmReloadSignal());
    // A zero timeout: sigtimedwait returns at once, with -1 when nothing is pending, which ends
    // the loop.
    const timespec noWait = {0, 0};
    // Blocked in every thread, it waits in the process's pending set; a
    // real-time signal sent twice is pending twice.
    for (int taken = sigtimedwait(&stray, nullptr, &noWait); taken > 0;
         taken = sigtimedwait(&stray, nullptr, &noWait)) {
        mLogger.error(kNoReload, taken, kForbiddenFile);
    }
}

void Corvex::onShutdown() {}

PaySystem* Corvex::findPaySystem(Int32 payType)
{
    // Any integer is cast to PayType; a value without a configured pay system gives nullptr.
    auto it = mPaySystems.find(static_cast<PayType>(payType));
    return it == mPaySystems.end() ? nullptr : it->second.get();
}

void Corvex::dispatch(Int32 clientID, const GameMessage& message)
{
    assert(onMainThread());
    // clientID comes from mClients in update(), so this finds its entry: a server ID, or
    // kNotLoggedIn.
    Int32 serverID = mClients[clientID];
    bool loggedIn = serverID != kNotLoggedIn;
    switch (message.mKind) {
    case PC2S_Login:
        answerLogin(clientID, message.mServerID);
        break;
    case PC2S_OrderPurchased: {
        auto kept = mPayResults.find(message.mTransactionID);
        PaySystem* paySystem = findPaySystem(message.mPayType);
        // Also reached for an acknowledgement that comes twice: the first one already erased the
        // kept result.
        if (kept == mPayResults.end() || paySystem == nullptr) {
            mLogger.log("Acknowledgement from server %d ignored: transaction %s of pay type %d awaits none.", serverID,
                        Engine::logText(message.mTransactionID).c_str(), message.mPayType);
            break;
        }
        // Only the game server the payment belongs to may confirm it.
        if (!loggedIn || kept->second.mServerID != serverID) {
            mLogger.error("Order purchased from server %d for a payment of server %d ignored.", serverID,
                          kept->second.mServerID);
            break;
        }
        // Only a confirmed, successful payment is finished and held back; an acknowledgement with
        // mHandled other than 1 just drops the kept result below.
        if (message.mHandled == 1 && kept->second.mResult == PaySystem::RT_Ok) {
            paySystem->finishOrder(kept->second);
            // Held until deliverResults sees the finished-order record, which replaces this mark
            // with a real deadline.
            mConfirming[kept->first] = kConfirmingForever;
        }
        mLogger.log("Payment acknowledged by server %d (%s): order %s, transaction %s.", serverID,
                    message.mHandled == 1 ? "credited to the player" : "not credited",
                    Engine::logText(kept->second.mOrderSerial).c_str(), Engine::logText(kept->first).c_str());
        mPayResultClients.erase(kept->first);
        mPayResults.erase(kept);
        break;
    }
    case PC2S_CheckPlayerOrderPurchased: {
        PaySystem* paySystem = findPaySystem(message.mPayType);
        if (paySystem != nullptr && loggedIn) {
            // Answers come back later through the pay system's result queue, read in
            // deliverResults.
            paySystem->pay(serverID, message.mAccount.c_str(), message.mName.c_str(), message.mOrderSerial.c_str(),
                           message.mReceipt.c_str(), 0, false);
        }
        break;
    }
    case PC2S_GetOrderSerial: {
        // Checked before the pay system is looked up: a forbidden type gets no answer, only a log
        // line.
        if (mForbiddenList.count(static_cast<PayType>(message.mPayType)) != 0) {
            mLogger.log("Forbidden type: %d", message.mPayType);
            break;
        }
        PaySystem* paySystem = findPaySystem(message.mPayType);
        if (paySystem != nullptr && loggedIn) {
            paySystem->genOrderSerial(serverID, message.mAccount.c_str(), message.mName.c_str(),
                                      message.mProductID.c_str());
        }
        break;
    }
    case PC2S_CheckPlayerUnfinishedOrder:
        if (loggedIn) {
            // Every pay system is asked; each queues what it finds for deliverResults.
            for (auto& entry : mPaySystems) {
                entry.second->checkUnfinishedOrder(serverID, message.mAccount.c_str(), message.mName.c_str());
            }
        }
        break;
    default:
        break;
    }
}

void Corvex::answerLogin(Int32 clientID, Int32 serverID)
{
    assert(onMainThread());
    mLogger.log("Got a server to login.");
    std::string reply;
    // A login is refused whenever the ID is bound, even to this same connection, which then keeps
    // its binding. A login as -1 always passes, since -1 is never bound.
    if (mClientsByID.count(serverID) == 0) {
        // A second login on the same connection moves it to the new ID.
        Int32 previous = mClients[clientID];
        if (previous != kNotLoggedIn) {
            mClientsByID.erase(previous);
        }
        mClients[clientID] = serverID;
        // -1 marks a connection that is not logged in, so it is never bound
        // (and its login deadline still runs).
        if (serverID != kNotLoggedIn) {
            mClientsByID[serverID] = clientID;
            mServer->setLoggedIn(clientID);
        }
        std::vector<ProductEntry> products;
        for (const auto& entry : mPaySystems) {
            for (const auto& product : entry.second->getAllProducts()) {
                // One entry per product of every pay system, tagged with that pay system's type.
                products.push_back({entry.first, product.first, product.second.mGoldMoney, product.second.mPrice});
            }
        }
        reply = buildLoginAnswer(kLoginOk, products);
        mLogger.log("Server %d logged in.", serverID);
    } else {
        reply = buildLoginAnswer(kLoginRefused, {});
        mLogger.error("Login of server %d refused: that server ID is logged in on another connection.", serverID);
    }
    // Sent on both roads, so a refused server learns why.
    mServer->sendDataDirect(clientID, reply.data(), static_cast<Int32>(reply.size()));
}

void Corvex::deliverResults()
{
    assert(onMainThread());
    const Engine::UInt64 now = monotonicMs();
    // Example: a record served at 10000 ms sets a deadline of 15000; the first pass at or after
    // 15000 pops it and erases the hold.
    while (!mConfirmedUntil.empty() && mConfirmedUntil.front().first <= now) {
        auto confirming = mConfirming.find(mConfirmedUntil.front().second);
        // One confirmed again meanwhile is held by its newer time.
        if (confirming != mConfirming.end() && confirming->second <= now) {
            mConfirming.erase(confirming);
        }
        mConfirmedUntil.pop_front();
    }
    // Records are drained before results, so a result for a transaction whose record arrives in
    // the same pass still finds its hold and is skipped.
    for (auto& entry : mPaySystems) {
        PaySystem* paySystem = entry.second.get();
        std::string recorded;
        while (paySystem->hasFinishedOrder(&recorded)) {
            auto confirming = mConfirming.find(recorded);
            // A record for a transaction with no hold changes nothing.
            if (confirming != mConfirming.end()) {
                confirming->second = now + kConfirmedGraceMs;
                mConfirmedUntil.emplace_back(confirming->second, recorded);
            }
        }
        PaySystem::Result result;
        while (paySystem->hasPayResult(&result)) {
            const std::string& transactionID = result.mTransactionID;
            // Only a payment is kept and held back until acknowledged. Any
            // other result answers one purchase record (a replay of a known
            // receipt carries the transaction ID of the payment it repeats)
            // and goes out as it is, without taking the payment's place.
            const bool payment = result.mResult == PaySystem::RT_Ok && !transactionID.empty();
            if (payment && (mPayResults.count(transactionID) != 0 || mConfirming.count(transactionID) != 0)) {
                continue;  // delivered and awaiting its acknowledgement, or its record
            }
            std::string message = buildOrderPurchased(result, entry.first);
            Int32 clientID = 0;
            const bool sent =
                sendToClient(result.mServerID, message.data(), static_cast<Int32>(message.size()), &clientID);
            // A result that reached no server is not kept anywhere; a payment is kept only once it
            // was actually sent.
            if (sent && payment) {
                mPayResults[transactionID] = result;
                mPayResultClients[transactionID] = clientID;
            }
            if (sent) {
                mLogger.log("Payment delivered to server %d (result %d, %s): order %s, transaction %s.",
                            result.mServerID, static_cast<int>(result.mResult),
                            PaySystem::describeResult(result.mResult), Engine::logText(result.mOrderSerial).c_str(),
                            Engine::logText(transactionID).c_str());
            } else {
                // The ordinary wait for a game server: it fetches the payment
                // with its unfinished-order query once it is connected.
                mLogger.log("Payment not delivered, server %d is not connected (result %d, %s): order %s, "
                            "transaction %s.",
                            result.mServerID, static_cast<int>(result.mResult),
                            PaySystem::describeResult(result.mResult), Engine::logText(result.mOrderSerial).c_str(),
                            Engine::logText(transactionID).c_str());
            }
        }
        PaySystem::OrderSerialResult serial;
        while (paySystem->hasOrderSerialResult(&serial)) {
            // An answer for a server that is not connected is dropped; sendToServer's result is
            // not checked.
            std::string message = buildOrderSerialAnswer(serial, entry.first);
            sendToServer(serial.mServerID, message.data(), static_cast<Int32>(message.size()));
        }
    }
}

bool Corvex::sendToServer(Int32 serverID, const char* data, Int32 length)
{
    return sendToClient(serverID, data, length, nullptr);
}

// Fails when the service is gone or the server ID is not bound; clientID, when given, receives the
// connection it was sent to.
bool Corvex::sendToClient(Int32 serverID, const char* data, Int32 length, Int32* clientID)
{
    assert(onMainThread());
    if (!mServer) {
        return false;
    }
    Engine::ScopedLock lock(mMutexClients);
    auto it = mClientsByID.find(serverID);
    if (it == mClientsByID.end()) {
        return false;
    }
    if (clientID != nullptr) {
        *clientID = it->second;
    }
    // Success means sendDataDirect returned 0.
    return mServer->sendDataDirect(it->second, data, length) == 0;
}

void Corvex::netCallback(void* param, Int32 clientID, Int32 event)
{
    // Unlike the main-thread methods it asserts nothing about its thread; it changes the client
    // maps only under mMutexClients.
    Corvex* self = static_cast<Corvex*>(param);
    Engine::ScopedLock lock(self->mMutexClients);
    if (event == Engine::Net::SE_Connected) {
        // Every new connection starts unbound, and its login deadline runs until answerLogin marks
        // it logged in.
        self->mClients[clientID] = kNotLoggedIn;
    } else if (event == Engine::Net::SE_Disconnected) {
        auto it = self->mClients.find(clientID);
        if (it != self->mClients.end()) {
            auto bound = self->mClientsByID.find(it->second);
            // The binding is removed only when it points at this connection, so a server ID bound
            // to another connection keeps its binding.
            if (bound != self->mClientsByID.end() && bound->second == clientID) {
                self->mClientsByID.erase(bound);
            }
            self->mClients.erase(it);
            // Kept payments are released by update(), which owns those maps on the main thread.
            self->mClosedClients.push_back(clientID);
        }
    }
}

void Corvex::checkWatchedFiles()
{
    assert(onMainThread());
    for (auto& entry : mFileModified) {
        struct stat info;
        // A file that cannot be read keeps its stored time, so it is reloaded once it reads again
        // with a different time.
        if (stat(entry.first.c_str(), &info) != 0) {
            continue;
        }
        Int32 modified = static_cast<Int32>(info.st_mtime);
        if (modified != entry.second->mLastModifiedTime) {
            (this->*(entry.second->mCallback))(entry.first.c_str());
            // Stored even when the callback failed, so a bad file is not retried until it changes
            // again.
            entry.second->mLastModifiedTime = modified;
        }
    }
}

void Corvex::onReloadForbiddenList(const char* fileName)
{
    assert(onMainThread());
    Engine::TabFile table;
    if (!table.load(fileName)) {
        // The list in force stays; the operator learns why the new one did not.
        mLogger.error("Reloading forbidden lists failed, the current list stays: %s: %s",
                      Engine::logText(fileName, strlen(fileName)).c_str(), table.lastError());
        return;
    }
    std::set<PayType> forbidden;
    const std::string file = Engine::logText(fileName, strlen(fileName));
    // Rows follow the header; only the first cell of each is read.
    for (Int32 row = 0; row < table.rowNum(); ++row) {
        const char* name = table.getString(row, 0, "");
        PayType payType = convertPayTypeFromName(name);
        if (payType != PT_Unknown) {
            forbidden.insert(payType);
        } else {
            // Reported as entry row + 1, counting from the first row after the header.
            mLogger.error("%s, entry %d after the header: \"%s\" names no pay type; the entry is left out.",
                          file.c_str(), static_cast<int>(row + 1), Engine::logText(name).c_str());
        }
    }
    // The new set replaces the old one in a single step, dropping types no longer listed.
    mForbiddenList.swap(forbidden);
    mLogger.log("Reloading forbidden lists");
    std::string names;
    for (PayType payType : mForbiddenList) {
        // The first name is preceded by ": " and each later one by ", ", giving text such as ":
        // name (number), name (number)".
        names += names.empty() ? ": " : ", ";
        names += std::string(convertPayTypeToName(payType)) + " (" + std::to_string(static_cast<int>(payType)) + ")";
    }
    const size_t count = mForbiddenList.size();
    mLogger.log("Forbidden list %s: %d pay type%s whose order serials are refused to game servers%s.", file.c_str(),
                static_cast<int>(count), count == 1 ? "" : "s", names.c_str());
}

void Corvex::onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request)
{
    mLogger.log("Http request...");
    // Owns the connection from here on, so each early return below ends it through the handle.
    Engine::HTTP::OwnedHttpConnection owned(connection);
    if (request.mUri == "/KickClient") {
        kickClient(std::move(owned), request);
        return;
    }
    if (request.mUri == "/AllClients") {
        listClients(std::move(owned));
        return;
    }
    bool webOrderSerial = !mGenOrderSerialUrl.empty() && request.mUri == mGenOrderSerialUrl;
    // On the web order-serial URL the pay system is chosen by the itype parameter; otherwise the
    // URI itself is the key into mCallbackUrl.
    const std::string& key = webOrderSerial ? request.getParameter("itype") : request.mUri;
    mLogger.log("type ::::%s", Engine::logText(key).c_str());
    mLogger.log("content ::::%s", Engine::logText(request.mRequestBody).c_str());
    auto url = mCallbackUrl.find(key);
    PaySystem* paySystem = url == mCallbackUrl.end() ? nullptr : findPaySystem(url->second);
    // Returns without writing any reply.
    if (paySystem == nullptr) {
        mLogger.error("Unknown pay system %s.", Engine::logText(key).c_str());
        return;
    }
    // Handed on: the pay system answers and releases it.
    if (webOrderSerial) {
        paySystem->genOrderSerialForWeb(owned.release(), &request);
    } else {
        paySystem->onHttpRequest(owned.release(), &request);
    }
}

void Corvex::kickClient(Engine::HTTP::OwnedHttpConnection connection, Engine::HTTP::HttpRequest& request)
{
    const std::string& sid = request.getParameter("sid");
    const std::string& sign = request.getParameter("sign");
    // The signature must be the hex MD5 of sid followed by the key: for sid "12" the expected sign
    // is calMD5("12" + key).
    if (!Engine::StringUtils::constantTimeEquals(sign, Engine::StringUtils::calMD5(sid + mKickClientKey))) {
        // Neither the signature received nor the key: only what it was for.
        mLogger.error("Kick of server %s refused: the signature does not match.", Engine::logText(sid).c_str());
        answer(std::move(connection), Engine::HTTP::HttpReply::ST_Forbidden, "");
        return;
    }
    // atoi gives 0 for a sid that is not a number, which then is looked up as server 0.
    Int32 serverID = atoi(sid.c_str());
    bool kicked = false;
    {
        Engine::ScopedLock lock(mMutexClients);
        auto it = mClientsByID.find(serverID);
        if (it != mClientsByID.end()) {
            // Called under the lock so the binding cannot change between the lookup and the
            // shutdown.
            mServer->shutdownClient(it->second);
            kicked = true;
        }
    }
    if (kicked) {
        mLogger.log("Server %d kicked.", serverID);
        answer(std::move(connection), Engine::HTTP::HttpReply::ST_Ok, "OK");
    } else {
        mLogger.log("Kick of server %d refused: it is not logged in.", serverID);
        answer(std::move(connection), Engine::HTTP::HttpReply::ST_NotFound, "");
    }
}

void Corvex::listClients(Engine::HTTP::OwnedHttpConnection connection)
{
    Json::Value body(Json::objectValue);
    // Created before the lock is taken, so with no logged-in server the answer is an empty array.
    body["Client"] = Json::Value(Json::arrayValue);
    {
        Engine::ScopedLock lock(mMutexClients);
        for (const auto& entry : mClientsByID) {
            body["Client"].append(entry.first);
        }
    }
    answer(std::move(connection), Engine::HTTP::HttpReply::ST_Ok, Engine::writeJson(body));
}
