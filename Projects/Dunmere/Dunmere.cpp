/*
 * Runs the GM server. Start-up loads the configuration, starts the GM system, then an HTTP service
 * whose requests, from listed addresses only, go to the GM system, and a TCP service for the game
 * servers. Each main-loop frame applies a pending reload, drains every connection's messages,
 * probes logged-in servers with heartbeats, forwards the GM system's queued commands to the
 * connection bound to each server ID, expires old requests and sleeps 100 ms. Connection state
 * lives in four maps keyed by connection or server ID; netCallback fills and empties them, the
 * main loop reads them, and both do so under mMutexClients. The reload signal stays blocked while
 * the service threads start, and only the main thread unblocks it.
 */
#include "Dunmere.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <string>

#include "GMHandlerSupport.h"
#include "GMProtocol.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpServer.h"
#include "ConsoleLogger.h"
#include "NetServer.h"
#include "ScopedLock.h"

using Engine::Int32;
using Engine::Int64;

namespace {

// The three byte sizes handed to the TCP service's constructor: 2097152 is 2 MiB and 1048576 is 1
// MiB.
const Int32 kMaxPackSize = 2097152;
const Int32 kMaxSendSize = 1048576;
const Int32 kMaxRecvSize = 1048576;
const int kHttpThreads = 2;
// Length of the pause at the end of each update frame, in milliseconds.
const Engine::UInt64 kFrameMs = 100;

// Value in mClients for a connection that has connected but has not logged in.
const Int32 kNotLoggedIn = -1;
// Values of mHeartBeatsFlag: a probe was sent and is still unanswered, or no probe is out.
const Int32 kProbeOutstanding = -1;
const Int32 kNoProbe = 0;
// Seconds from a heartbeat answer to the next probe, and seconds a probe may stay unanswered
// before the connection is closed: an answer at t=1000 schedules the next probe for t=1600, and
// that probe must be answered by t=1605.
const Int64 kHeartBeatInterval = 600;
const Int64 kHeartBeatAnswerTime = 5;
// The TCP service keeps one compressor per connection and has 10000 of them.
const Int32 kMaxClientsLimit = 9999;

// Storing to a lock-free atomic is allowed in a signal handler, while a lock-based atomic could
// block inside it.
static_assert(std::atomic<bool>::is_always_lock_free, "the reload flag is set from a signal handler");

// SIGRTMIN is read at run time rather than being a constant, so the number is computed through
// this function.
int reconfigSignal()
{
    return SIGRTMIN + 4;
}

// Wall-clock seconds; the heartbeat deadlines are compared against this value.
Int64 nowSeconds()
{
    return static_cast<Int64>(time(nullptr));
}

}  // namespace

// Set by the constructor and cleared by the destructor; the signal handler reaches the object only
// through this pointer.
Dunmere* Dunmere::mInstance = nullptr;

Dunmere::Dunmere() : mLogger("Dunmere"), mReconfigure(false), mFrames(0)
{
    mInstance = this;
}

Dunmere::~Dunmere()
{
    // Cleared first, so a signal that arrives during teardown no longer reaches this object.
    mInstance = nullptr;
    // The TCP service, whose callback touches mGMSystem, is destroyed before the GM system is shut
    // down.
    mNetServer.reset();
    // Open requests hold HTTP handles: the HTTP service stops, the GM system
    // lets go of them, and only then is the service destroyed.
    if (mHttpServer) {
        mHttpServer->stop();
    }
    mGMSystem.shutdown();
    mHttpServer.reset();
}

bool Dunmere::RegisterReconfigSignal()
{
    struct sigaction action = {};
    action.sa_handler = &Dunmere::SignalHandlerForReconfig;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART is set, so a system call that the signal interrupts can return EINTR instead
    // of restarting.
    action.sa_flags = 0;
    // A failed install ends start-up before the signal mask is changed.
    if (sigaction(reconfigSignal(), &action, nullptr) != 0) {
        return false;
    }
    // Every thread started from here on inherits a mask that blocks the
    // signal; the main thread takes it again once start-up is over.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, reconfigSignal());
    return pthread_sigmask(SIG_BLOCK, &blocked, nullptr) == 0;
}

void Dunmere::SignalHandlerForReconfig(int signo)
{
    // Only async-signal-safe means: the digits by hand, write(2), an atomic.
    char text[64] = "Signal [";
    // 8 is the length of the "Signal [" prefix already in text. Prefix, up to 12 digits and the
    // 15-byte tail fit well inside 64 bytes.
    size_t length = 8;
    char digits[12];
    size_t count = 0;
    // A negative number prints as 0. The digits come out least significant first: 38 gives '8'
    // then '3', and the next loop reverses them.
    unsigned int value = signo < 0 ? 0u : static_cast<unsigned int>(signo);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof(digits));
    while (count > 0) {
        text[length++] = digits[--count];
    }
    const char tail[] = "] received ...\n";
    // Stopping at i + 1 leaves out the terminating NUL, so write gets exactly length bytes.
    for (size_t i = 0; i + 1 < sizeof(tail); ++i) {
        text[length++] = tail[i];
    }
    // The result is discarded, because a failed log line cannot be reported from inside the
    // handler.
    ssize_t written = write(STDOUT_FILENO, text, length);
    (void)written;
    // Only the flag is set; update() does the reload itself on the main thread.
    if (mInstance != nullptr) {
        mInstance->mReconfigure.store(true);
    }
}

bool Dunmere::startup(int, char**)
{
    mLogger.log("Reconfig signum is %d", reconfigSignal());
    if (!RegisterReconfigSignal()) {
        mLogger.error("Register reconfig signal failed.");
        return false;
    }
    mLogger.log("Loading config...");
    // mFrames is still 0 here, so the start-up load is stamped with frame 0.
    if (!mDunmereConfig.loadConfig(mFrames)) {
        mLogger.error("Load config failed...");
        return false;
    }
    // A port of 0 (a missing or misspelt key) would be one the kernel picks,
    // and nobody could reach the program.
    const struct {
        const char* key;
        Int32 port;
    } ports[] = {{"Server.ServicePort", mDunmereConfig.getServicePort()},
                 {"Http.ServicePort", mDunmereConfig.getHttpServicePort()}};
    for (const auto& port : ports) {
        if (port.port == 0) {
            mLogger.error("Config format error: %s is missing or 0.", port.key);
            mLogger.error("Load config failed...");
            return false;
        }
    }
    if (!mGMSystem.startup(&mDunmereConfig)) {
        mLogger.error("GMSystem startup failed.");
        return false;
    }
    warnUnreachableLinks();

    mLogger.log("Start HTTP service ...");
    try {
        // The request time-out goes from seconds to milliseconds: 30 s gives 30000. The
        // configuration's 3600 s cap keeps the product within 32 bits.
        mHttpServer.reset(new Engine::HTTP::HttpServer(
            "0.0.0.0", std::to_string(mDunmereConfig.getHttpServicePort()), kHttpThreads, this,
            static_cast<Engine::UInt32>(mDunmereConfig.getHttpRequestTimeout()) * 1000u,
            static_cast<Engine::UInt32>(mDunmereConfig.getHttpMaxConnections()),
            static_cast<Engine::UInt32>(mDunmereConfig.getHttpMaxConnectionsPerAddress())));
        // Unlisted callers are closed at accept, so that they never hold a
        // connection slot; the check reads the hosts in force, reloads included.
        mHttpServer->setAddressFilter([this](const std::string& address) { return isHostValid(address.c_str()); });
        // A throw from construction or from run() is caught below; the server is reset and
        // start-up fails, leaving no half-started service.
        mHttpServer->run();
    } catch (const std::exception&) {
        mHttpServer.reset();
        // The HTTP server has logged the address, the step and the reason.
        mLogger.error("Http server faild.");
        return false;
    }

    mLogger.log("Start NET service...");
    const Int32 maxClients = mDunmereConfig.getMaxClients();
    if (maxClients < 1 || maxClients > kMaxClientsLimit) {
        mLogger.error("Create NET service failed...");
        mLogger.error("Server.MaxClients is %d: it must lie between 1 and %d.", maxClients, kMaxClientsLimit);
        return false;
    }
    try {
        mNetServer.reset(new Engine::Net::Server(maxClients, kMaxPackSize, kMaxSendSize, kMaxRecvSize, false, true));
    } catch (const std::exception& e) {
        mLogger.error("Create NET service failed...");
        mLogger.error("%s", Engine::logText(e.what()).c_str());
        return false;
    }
    // The callback gets this object back as its param, which netCallback casts back to Dunmere.
    mNetServer->setCallback(this, &Dunmere::netCallback);
    // Logins on this port are not proven, so only the listed game servers may
    // connect, and a connection that does not log in in time is closed.
    std::vector<std::string> gameServerHosts;
    // The address list is applied only when Server.ValidHost is present; with the key absent, no
    // list is set here.
    if (mDunmereConfig.getGameServerHosts(gameServerHosts) && !mNetServer->setAllowedAddresses(gameServerHosts)) {
        mLogger.error("Config format error: %s.", "Server.ValidHost holds a value that is not an IPv4 address");
        mLogger.log("Startup NET service failed.");
        return false;
    }
    // Seconds to milliseconds, as for the HTTP time-out.
    mNetServer->setLoginTimeout(static_cast<Engine::UInt32>(mDunmereConfig.getLoginTimeout()) * 1000u);
    // The port was range-checked to 0..65535 when loaded and 0 was refused above, so the 16-bit
    // cast keeps its value.
    if (!mNetServer->startService(static_cast<Engine::UInt16>(mDunmereConfig.getServicePort()))) {
        mLogger.log("Startup NET service failed.");
        return false;
    }
    mLogger.log("Startup NET service OK.");

    // From now on the main thread alone takes the reload signal.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, reconfigSignal());
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    return true;
}

bool Dunmere::update()
{
    // Counts frames; the count is stamped on the configuration at each reload.
    ++mFrames;
    // exchange clears the flag as it reads it. A signal that comes during the reload sets the flag
    // again, and it is handled next frame instead of being lost.
    if (mReconfigure.exchange(false)) {
        // A failed reload keeps the configuration in force, because nothing is applied until the
        // whole file has parsed.
        if (!mDunmereConfig.loadDynamicConfig(mFrames)) {
            mLogger.error("Reload config failed.");
        }
    }

    {
        // The lock is held across every connection's reads and heartbeats, so netCallback cannot
        // add or erase entries while the loop runs.
        Engine::ScopedLock lock(mMutexClients);
        for (const auto& client : mClients) {
            const Int32 clientID = client.first;
            const Int32 serverID = client.second;
            receiveMessages(clientID);
            // Heartbeats go only to logged-in connections; handleLogin refuses negative server
            // IDs, and kNotLoggedIn is -1.
            if (serverID >= 0) {
                handleHeartBeat(clientID);
            }
        }
    }

    // Commands are sent after the lock is released, because sendCommands takes mMutexClients
    // itself for each command.
    sendCommands();
    mGMSystem.expireRequests();

    // The 100 ms sleep bounds how long a queued command or a heartbeat deadline waits for the next
    // frame.
    mTimer.sleep(kFrameMs);
    return true;
}

void Dunmere::onShutdown()
{
    // No new request may reach the workers while they go.
    if (mHttpServer) {
        mHttpServer->stop();
    }
    mGMSystem.shutdown();
}

void Dunmere::receiveMessages(Int32 clientID)
{
    // Drains every message queued for this connection in this frame; a null or empty read ends the
    // loop.
    for (;;) {
        Int32 length = 0;
        const char* data = static_cast<const char*>(mNetServer->recvData(clientID, length));
        if (data == nullptr || length <= 0) {
            return;
        }
        // The first byte selects the message type; unknown types are dropped.
        switch (static_cast<unsigned char>(data[0])) {
        case GMC2S_Login: {
            GMC2SLogin login;
            // A malformed login is logged and gets no reply.
            if (!parseLogin(data, length, login)) {
                mLogger.error("Login protocol size error.");
                break;
            }
            handleLogin(clientID, login);
            break;
        }
        case GMC2S_Command: {
            GMC2SCommand answer;
            // A malformed answer is dropped without a log line.
            if (!parseCommandAnswer(data, length, answer)) {
                break;
            }
            mLogger.log("Got a server back");
            mLogger.log("Answer %s from server %d (connection %d): result %d.",
                        Engine::logText(answer.mSerialID).c_str(), mClients[clientID], clientID,
                        static_cast<Int32>(answer.mResult));
            // clientID goes along so the GM system can match the answer against the connection the
            // command was marked as sent to.
            mGMSystem.processCommandResponse(answer.mSerialID.c_str(), answer.mResult, answer.mJsonData.c_str(),
                                             clientID);
            break;
        }
        case GMC2S_HeartBeat:
            // A heartbeat answer has a fixed size. Any other length is ignored, and the probe
            // stays outstanding.
            if (length != kGMC2SHeartBeatSize) {
                mLogger.error("HeartBeat protocol size error.");
                break;
            }
            mLogger.log("Got a server to heartbeat.");
            // An answer moves the next probe 600 s out and clears the outstanding mark.
            mHeartBeats[clientID] = static_cast<Int32>(nowSeconds() + kHeartBeatInterval);
            mHeartBeatsFlag[clientID] = kNoProbe;
            break;
        default:
            break;
        }
    }
}

void Dunmere::handleLogin(Int32 clientID, const GMC2SLogin& login)
{
    mLogger.log("Got a server to login.");
    // The login is refused unless every check below passes; a reply is sent either way.
    Int32 result = kDMR2CLoginRefused;
    const std::string name = Engine::logText(login.mServerName);
    // A connection keeps the one server ID it logged in with; -1 and other
    // negative IDs mark connections that have not logged in.
    auto holder = mClientsByID.find(login.mServerID);
    if (login.mServerID < 0) {
        mLogger.error("Login of server %d (%s) on connection %d refused: a server ID is not negative.", login.mServerID,
                      name.c_str(), clientID);
    } else if (mClients[clientID] != kNotLoggedIn) {
        mLogger.error("Login of server %d (%s) on connection %d refused: the connection is logged in as server %d.",
                      login.mServerID, name.c_str(), clientID, mClients[clientID]);
    } else if (holder != mClientsByID.end()) {
        mLogger.error("Login of server %d (%s) on connection %d refused: server %d is logged in on connection %d.",
                      login.mServerID, name.c_str(), clientID, login.mServerID, holder->second);
    } else {
        // Both directions are recorded: commands find the connection by server ID, and a
        // disconnect finds the server by connection.
        mClients[clientID] = login.mServerID;
        mClientsByID[login.mServerID] = clientID;
        mNetServer->setLoggedIn(clientID);
        mGMSystem.registServerInfo(login.mServerID, login.mServerName, true);
        result = kDMR2CLoginAccepted;
        mLogger.log("Server %d (%s) logged in on connection %d.", login.mServerID, name.c_str(), clientID);
    }
    const std::string reply = buildLoginAnswer(result);
    mNetServer->sendDataDirect(clientID, reply.data(), static_cast<Int32>(reply.size()));
}

void Dunmere::handleHeartBeat(Int32 clientID)
{
    const Int64 now = nowSeconds();
    // Nothing is due before the deadline. A new connection's deadline of -1 sends the first probe
    // in the first frame after login.
    if (now < mHeartBeats[clientID]) {
        return;
    }
    // The deadline passed with the probe still unanswered, so the connection is closed.
    if (mHeartBeatsFlag[clientID] == kProbeOutstanding) {
        mLogger.error("Server %d (connection %d) did not answer its heartbeat in %d s: closing the connection.",
                      mClients[clientID], clientID, static_cast<Int32>(kHeartBeatAnswerTime));
        mNetServer->shutdownClient(clientID);
        return;
    }
    const std::string probe = buildHeartBeat();
    mNetServer->sendDataDirect(clientID, probe.data(), static_cast<Int32>(probe.size()));
    // The answer is due in 5 s: a probe sent at t=1600 closes the connection at the first frame at
    // or after t=1605 unless an answer came.
    mHeartBeats[clientID] = static_cast<Int32>(now + kHeartBeatAnswerTime);
    mHeartBeatsFlag[clientID] = kProbeOutstanding;
}

void Dunmere::warnUnreachableLinks()
{
    const struct {
        const char* list;
        DunmereConfig::DBType kind;
    } kinds[] = {{"GameDB.Database", DunmereConfig::DBT_Game},
                 {"GameDB.Log_Normal", DunmereConfig::DBT_LogNormal},
                 {"GameDB.Log_Chat", DunmereConfig::DBT_LogChat}};
    for (const auto& kind : kinds) {
        // Each configured link is tried once; a failure only logs its name and reason, and
        // start-up goes on.
        for (const DunmereConfig::DBlinkinfo& link : mDunmereConfig.getLinksOfKind(kind.kind)) {
            std::string reason;
            if (!GMHandlerSupport::connect(link, &reason)) {
                mLogger.error("%s link to %s cannot connect: %s. Its requests fail until it can.", kind.list,
                              Engine::logText(GMHandlerSupport::linkName(link)).c_str(),
                              Engine::logText(reason).c_str());
            }
        }
    }
}

void Dunmere::sendCommands()
{
    GMData command;
    // Takes commands one at a time until the GM system has none left. The lock is taken per
    // command, so netCallback is not held off for the whole batch.
    while (mGMSystem.hasDataToGS(command)) {
        Engine::ScopedLock lock(mMutexClients);
        auto it = mClientsByID.find(command.mServerID);
        // No connection holds that server ID, so the request is answered at once with
        // GMR_NoServer.
        if (it == mClientsByID.end()) {
            mGMSystem.processCommandResponse(command.mSerialID.c_str(), GMR_NoServer, "{}");
            continue;
        }
        // The request is marked as sent to this connection first, so that an
        // answer from any other connection is refused.
        if (!mGMSystem.noteCommandSent(command.mSerialID, it->second)) {
            // When the GM system refuses the mark, the command is skipped without being sent.
            continue;
        }
        const std::string message = buildCommand(command);
        // A non-zero return from the send counts as a failure and answers the request with
        // GMR_NoServer.
        if (mNetServer->sendDataDirect(it->second, message.data(), static_cast<Int32>(message.size())) != 0) {
            mLogger.error("Sending command %s to server %d failed.", command.mSerialID.c_str(), command.mServerID);
            mGMSystem.processCommandResponse(command.mSerialID.c_str(), GMR_NoServer, "{}");
        }
    }
}

void Dunmere::netCallback(void* param, Int32 clientID, Int32 event)
{
    // param is the object passed to setCallback at start-up.
    Dunmere* self = static_cast<Dunmere*>(param);
    Engine::ScopedLock lock(self->mMutexClients);
    if (event == Engine::Net::SE_Connected) {
        // A new connection starts not logged in, with a heartbeat deadline already past and no
        // probe out.
        self->mClients[clientID] = kNotLoggedIn;
        self->mHeartBeats[clientID] = -1;
        self->mHeartBeatsFlag[clientID] = kNoProbe;
    } else if (event == Engine::Net::SE_Disconnected) {
        auto it = self->mClients.find(clientID);
        // A disconnect for a connection that is not in the map is ignored.
        if (it == self->mClients.end()) {
            return;
        }
        const Int32 serverID = it->second;
        if (serverID != kNotLoggedIn) {
            self->mGMSystem.registServerInfo(serverID, "", false);
            auto bound = self->mClientsByID.find(serverID);
            // The server-ID entry is erased only while it still points at this connection, so
            // another connection's binding is never removed.
            if (bound != self->mClientsByID.end() && bound->second == clientID) {
                self->mClientsByID.erase(bound);
            }
        }
        self->mClients.erase(it);
        self->mHeartBeats.erase(clientID);
        self->mHeartBeatsFlag.erase(clientID);
        // Commands this connection took and never answered.
        self->mGMSystem.onClientClosed(clientID);
    }
}

void Dunmere::onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request)
{
    const std::string address = connection->getRemoteAddress();
    mLogger.log("Http new request...from %s.", address.c_str());
    // Checked here as well as at accept, since a reload may have changed the host list in between.
    if (!isHostValid(address.c_str())) {
        mLogger.log("Invalid host from %s.", address.c_str());
        connection->release();
        return;
    }
    mGMSystem.processCommandRequest(connection, request);
}

bool Dunmere::isHostValid(const char* hostname)
{
    // Looked up under the configuration's lock, which a reload takes too:
    // this runs at every accept and every request.
    mDunmereConfig.lock();
    // A null hostname is looked up as the empty string.
    const bool admitted = mDunmereConfig.admitsHost(hostname == nullptr ? "" : hostname);
    mDunmereConfig.unlock();
    return admitted;
}
