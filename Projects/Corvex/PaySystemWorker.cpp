#include "PaySystemWorker.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Database.h"
#include "MonotonicClock.h"
#include "PaySystemConfig.h"
#include "PaySystemHandler.h"
#include "PaySystemWorkerInternal.h"

// The worker's thread, its queues, its database link and its statements; the
// roads are in PaySystemWorkerOrders.cpp (order serials, delivery
// confirmations, unfinished orders), PaySystemWorkerPurchase.cpp (purchase
// records) and PaySystemWorkerNotification.cpp (channel notifications, their
// storage and the push of stored payments not yet acknowledged).

using namespace PaySystemWorkerInternal;

namespace {

const char kOrderSerialCall[] = "call %s(?, ?, ?, ?, ?);";
const char kLinkProbe[] = "DO 0";
// The key of the payment-database links' read and write time-out, in
// seconds, in the Database object of ServerConfig.
const char kLinkTimeoutKey[] = "LinkTimeoutSeconds";

// Takes the entries that were waiting when the turn of `queue` came, one at a
// time, and serves each with no lock held. An entry that met a lost link, or
// must be run again, goes back to the front and its status is returned;
// CS_Answered when every entry was served.
template <typename Entry, typename Serve>
PaySystemWorker::CallStatus drainQueue(Engine::LockedList<Entry>& queue, Serve serve)
{
    const size_t waiting = queue.size();
    for (size_t i = 0; i < waiting; ++i) {
        Entry entry;
        if (!queue.pop(&entry)) {
            break;
        }
        const PaySystemWorker::CallStatus status = serve(entry);
        if (status == PaySystemWorker::CS_LinkLost || status == PaySystemWorker::CS_Retry) {
            queue.pushFront(std::move(entry));
            return status;
        }
    }
    return PaySystemWorker::CS_Answered;
}

// Drops the oldest entries of `queue` for as long as `answered` says their
// caller has had its answer. Callers are answered late in the order they
// came, so those entries lead the queue; one that comes out of order is
// dropped when the worker reaches it.
template <typename Entry, typename Answered>
void dropAnsweredFront(Engine::LockedList<Entry>& queue, Answered answered)
{
    Entry entry;
    while (queue.pop(&entry)) {
        if (!answered(entry)) {
            queue.pushFront(std::move(entry));
            return;
        }
    }
}

}  // namespace

namespace PaySystemWorkerInternal {

std::string readString(Engine::DB::ResultSet& row, Engine::Int32 column, char* buffer, Engine::Int32 size)
{
    // A NULL value leaves the buffer untouched, so it is cleared first.
    buffer[0] = '\0';
    row.getString(column, buffer, size);
    return std::string(buffer);
}

PaySystem::Result storedPayment(Engine::DB::ResultSet& row)
{
    char account[128];
    char name[128];
    char productID[512];
    char orderSerial[512];
    char transactionID[1024];
    PaySystem::Result result;
    result.mResult = PaySystem::RT_Ok;
    result.mServerID = row.getInteger(1, 0);
    result.mAccount = readString(row, 2, account, sizeof(account));
    result.mName = readString(row, 3, name, sizeof(name));
    result.mProductID = readString(row, 4, productID, sizeof(productID));
    result.mOrderSerial = readString(row, 5, orderSerial, sizeof(orderSerial));
    result.mTransactionID = readString(row, 6, transactionID, sizeof(transactionID));
    result.mPurchaseDate = row.getInteger(7, 0);
    result.mQuantity = row.getInteger(8, 0);
    result.mMoney = row.getInteger(9, 0);
    return result;
}

}  // namespace PaySystemWorkerInternal

PaySystemWorker::PaySystemWorker() : mLogger("PaySystemWorker") {}

PaySystemWorker::~PaySystemWorker()
{
    // Connections still waiting are answered by mReplies as it goes, so that
    // nothing is left open: a notification is refused so the channel sends it
    // again.
    stop();
}

bool PaySystemWorker::startup(PaySystem* target, const char* handlerName, const Json::Value& options)
{
    using namespace PaySystemConfig;
    if (handlerName == nullptr) {
        return false;
    }
    if (!mConnection) {
        const Json::Value& serverConfig = getObject(options, "ServerConfig", "cx.json");
        const Json::Value& database = getObject(serverConfig, "Database", "ServerConfig");
        const std::string where = "ServerConfig.Database";
        mHostname = getString(database, "Hostname", where);
        mHostport = getInt(database, "Hostport", 0, where);
        mUsername = getString(database, "Username", where);
        mPassword = getString(database, "Password", where);
        mDatabase = getString(database, "Database", where);
        mLinkTimeout = getInt(database, kLinkTimeoutKey, kDefaultLinkTimeoutSeconds, where);
        if (mLinkTimeout < 1) {
            throw std::runtime_error(where + "." + kLinkTimeoutKey + " is below 1");
        }
        mConnection.reset(new Engine::DB::Database(mHostname.c_str(), mUsername.c_str(), mPassword.c_str(),
                                                   mDatabase.c_str(), mHostport));
        mConnection->setLinkTimeouts(mLinkTimeout, mLinkTimeout);
    }

    const Json::Value& handlers = getObject(options, "Handlers", "cx.json");
    const Json::Value& section = getObject(handlers, handlerName, "Handlers");
    const std::string where = std::string("Handlers.") + handlerName;
    const bool debug = getBool(section, "Debug", where);

    if (!mHandler) {
        mHandler.reset(PaySystemHandlerFactory::getInstance().create(handlerName));
        mSystemType = convertPayTypeFromName(handlerName);
        if (mHandler) {
            // Kept for the handler's lifetime, in case it holds on to its section.
            mHandlerOptions = section;
            mHandler->startup(debug, mHandlerOptions);
        }
    }

    mVerifyUrl = getString(section, debug ? "VerifyUrl_Debug" : "VerifyUrl", where);
    mDelegate = target;

    const std::string function = getString(section, "OrderSerialFunction", where);
    char callText[kMaxCallTextLength + 1];
    const int length = std::snprintf(callText, sizeof(callText), kOrderSerialCall, function.c_str());
    if (length < 0 || static_cast<size_t>(length) > kMaxCallTextLength) {
        mLogger.error("%s.OrderSerialFunction is longer than a call text of %d bytes allows.", where.c_str(),
                      static_cast<int>(kMaxCallTextLength));
        return false;
    }
    mGenOrderSerialFunc = callText;

    mLinkUp = mConnection->connect();
    if (!mLinkUp) {
        // The cause, next to the start-up's own lines; never the password.
        mLogger.error("Pay system %s: payment database %s on %s:%d as %s not connected: %s", handlerName,
                      Engine::logText(mDatabase).c_str(), Engine::logText(mHostname).c_str(), mHostport,
                      Engine::logText(mUsername).c_str(), Engine::logText(cText(mConnection->getError())).c_str());
    }
    return mLinkUp && mHandler != nullptr;
}

void PaySystemWorker::run()
{
    mOwner = std::this_thread::get_id();
    while (!isStop()) {
        if (mRunsRetryList && mDelegate != nullptr) {
            const Engine::UInt64 now = Engine::monotonicMs();
            if (now - mLastRetryListRun >= kRetryListPeriodMs) {
                mLastRetryListRun = now;
                mDelegate->handleUnfinishedOrder();
            }
        }
        if (ensureLink()) {
            serveQueues();
        } else {
            dropAnsweredHttpRequests();
        }
        waitForWork();
    }
}

void PaySystemWorker::wake()
{
    {
        std::lock_guard<std::mutex> guard(mWakeMutex);
        mHasWork = true;
    }
    mWakeCondition.notify_one();
}

void PaySystemWorker::waitForWork()
{
    std::unique_lock<std::mutex> guard(mWakeMutex);
    mWakeCondition.wait_for(guard, std::chrono::milliseconds(100), [this] { return mHasWork; });
    mHasWork = false;
}

bool PaySystemWorker::ensureLink()
{
    assert(onOwnThread());
    if (!mConnection) {
        return false;
    }
    if (mLinkUp) {
        if (mConnection->isConnected()) {
            return true;
        }
        onLinkLost();
    }
    const Engine::UInt64 now = Engine::monotonicMs();
    if (now < mNextReconnectAt) {
        return false;
    }
    Engine::DB::OwnedDatabase fresh(new Engine::DB::Database(mHostname.c_str(), mUsername.c_str(), mPassword.c_str(),
                                                             mDatabase.c_str(), mHostport));
    fresh->setLinkTimeouts(mLinkTimeout, mLinkTimeout);
    if (!fresh->connect()) {
        mNextReconnectAt = now + mReconnectDelay;
        mReconnectDelay = std::min(mReconnectDelay * 2, kReconnectMaxDelayMs);
        return false;
    }
    // Statements end before the connection they were prepared on.
    forgetStatements();
    mConnection = std::move(fresh);
    mLinkUp = true;
    mReconnectDelay = kReconnectMinDelayMs;
    mLogger.log("Database link to %s:%d restored.", mHostname.c_str(), mHostport);
    return true;
}

void PaySystemWorker::onLinkLost()
{
    // Statements of a lost session cannot run again; the next link prepares
    // its own.
    forgetStatements();
    if (!mLinkUp) {
        return;
    }
    mLinkUp = false;
    mNextReconnectAt = 0;
    mReconnectDelay = kReconnectMinDelayMs;
    mLogger.error("Database link to %s:%d lost, reconnecting.", mHostname.c_str(), mHostport);
}

bool PaySystemWorker::serveQueues()
{
    assert(onOwnThread());
    {
        // Work queued from here on wakes the next wait at once.
        std::lock_guard<std::mutex> guard(mWakeMutex);
        mHasWork = false;
    }
    CallStatus status =
        drainQueue(mOpGenOrderSerial, [this](OperationGenOrderSerial& op) { return serveGenOrderSerial(op); });
    if (status != CS_LinkLost) {
        status = drainQueue(mOpGenOrderSerialForWeb,
                            [this](OperationGenOrderSerialForWeb& op) { return serveGenOrderSerialForWeb(op); });
    }
    if (status != CS_LinkLost && Engine::monotonicMs() >= mConfirmationRetryAt) {
        status =
            drainQueue(mNeedSavePayResult, [this](PaySystem::Result& result) { return serveConfirmation(result); });
        if (status == CS_Retry) {
            // The other roads go on meanwhile.
            mConfirmationRetryAt = Engine::monotonicMs() + mConfirmationRetryDelay;
            mConfirmationRetryDelay = std::min(mConfirmationRetryDelay * 2, kReconnectMaxDelayMs);
        }
    }
    if (status != CS_LinkLost) {
        status = drainQueue(mOpPay, [this](OperationPay& op) { return servePay(op); });
    }
    if (status != CS_LinkLost) {
        status = drainQueue(mUnhandledResult,
                            [this](WaitingNotification& waiting) { return serveUnhandledResult(waiting); });
    }
    if (status != CS_LinkLost) {
        status = drainQueue(mOpCheckUnfinishedOrder,
                            [this](OperationCheckUnfinishedOrder& op) { return serveCheckUnfinishedOrder(op); });
    }
    if (status == CS_LinkLost) {
        onLinkLost();
        return false;
    }
    return true;
}

void PaySystemWorker::dropAnsweredHttpRequests()
{
    // Their callers had the failure form from mReplies; the entries would
    // only pile up while the link is away.
    // A notification that may have been stored stays, first as it was,
    // without holding back the dropping of those behind it.
    std::vector<WaitingNotification> mayBeStored;
    WaitingNotification waiting;
    while (mUnhandledResult.pop(&waiting)) {
        if (waiting.mMayBeStored) {
            mayBeStored.push_back(std::move(waiting));
        } else if (mReplies.isWaiting(waiting.mReply)) {
            mUnhandledResult.pushFront(std::move(waiting));
            break;
        }
    }
    for (auto it = mayBeStored.rbegin(); it != mayBeStored.rend(); ++it) {
        mUnhandledResult.pushFront(std::move(*it));
    }
    dropAnsweredFront(mOpGenOrderSerialForWeb,
                      [this](const OperationGenOrderSerialForWeb& op) { return !mReplies.isWaiting(op.mReply); });
}

Engine::DB::Statement* PaySystemWorker::prepare(const char* sql, CallStatus* status, bool logError)
{
    // The connection belongs to the worker thread once it runs.
    assert(onOwnThread());
    // Kept across calls: preparing costs a round trip to the server on every
    // call, and the statements of a worker are few and fixed.
    auto kept = mStatements.find(sql);
    if (kept != mStatements.end()) {
        kept->second->clearParams();
        return kept->second.get();
    }
    Engine::DB::OwnedStatement statement(mConnection->prepareStatement(sql));
    if (!statement) {
        // The database layer has logged the server's text already; add the
        // connection's own when it has one.
        const char* error = cText(mConnection->getError());
        if (logError && error[0] != '\0') {
            mLogger.error("%s", Engine::logText(error).c_str());
        }
        *status = classifyFailure(mConnection->getErrNo());
        return nullptr;
    }
    return mStatements.emplace(sql, std::move(statement)).first->second.get();
}

void PaySystemWorker::forgetStatement(Engine::DB::Statement* statement)
{
    for (auto it = mStatements.begin(); it != mStatements.end(); ++it) {
        if (it->second.get() == statement) {
            mStatements.erase(it);
            return;
        }
    }
}

void PaySystemWorker::forgetStatements()
{
    mStatements.clear();
}

PaySystemWorker::CallStatus PaySystemWorker::classifyFailure(Engine::UInt32 errorNumber)
{
    // A link error means the statement never ran or its answer was lost, so
    // the work waits for a new link.
    if (Engine::DB::isLinkError(errorNumber)) {
        return CS_LinkLost;
    }
    // Not every failure leaves its number on the connection (a refused
    // prepare keeps it in the closed statement), so the link is asked
    // directly with a statement that returns nothing.
    return mConnection->execute(kLinkProbe) ? CS_Failed : CS_LinkLost;
}
