#include "PaySystemWorker.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "Database.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemConfig.h"
#include "PaySystemHandler.h"
#include "ScopedLock.h"
#include "MonotonicClock.h"

namespace {

const char kOrderSerialCall[] = "call %s(?, ?, ?, ?, ?);";
const char kLinkProbe[] = "DO 0";
const char kSelectFinished[] = "select `Finished` from `orders` where `CooOrderSerial`=? limit 1;";
const char kDeleteOrder[] = "delete from `orders` where `CooOrderSerial`=?;";
const char kSelectTransaction[] = "select 1 from `unhandled` where `PayType`=? and `TransactionID`=? limit 1;";
const char kSaveUnhandledResult[] = "call saveUnhandledResult(?, ?, ?, ?, ?, ?, ?);";
const char kSaveUnhandledResultForApp[] = "call saveUnhandledResultForApp(?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
const char kSaveIAPPurchase[] = "call saveIAPPurchase(?, ?, ?, ?, ?, ?, ?);";
const char kSelectUnfinished[] =
    "select * from `unhandled` where `ServerID` = ? and `Finished` = 0 and `PayType` = ? and `Account` = ?;";
// The player an order serial was handed out to: the owner of its payment,
// and the server a repeat's log line names (its storage answer names none).
const char kSelectOrderOwner[] = "select `ServerID`, `Account` from `orders` where `CooOrderSerial`=? limit 1;";
// The unacknowledged payment of a transaction, for a repeat without an order
// serial of ours.
const char kSelectUnfinishedTransaction[] =
    "select * from `unhandled` where `PayType` = ? and `TransactionID` = ? and `Finished` = 0;";

// A purchase-record check is repeated while its retry count stays below this.
const Engine::Int32 kMaxPayRetry = 39;

// Server error numbers of a statement the server rolled back because of a
// lock conflict with another connection; the same call may simply run again.
bool isLockConflict(Engine::UInt32 errorNumber)
{
    return errorNumber == 1213      // deadlock found when trying to get lock
           || errorNumber == 1205;  // lock wait timeout exceeded
}

const char kWebSerialLate[] = "Web order serial not made in time, answered without a serial.";
const char kPayFinished[] = "Pay finished.";
// The key of the payment-database links' read and write time-out, in
// seconds, in the Database object of ServerConfig.
const char kLinkTimeoutKey[] = "LinkTimeoutSeconds";

const int kLockRetries = 3;
const Engine::UInt64 kLockRetryPauseMs = 20;

const char* cText(const char* text)
{
    return text != nullptr ? text : "";
}

// What became of a payment, told once per notification or purchase record:
// "Pay finished." says only that the channel was answered.
const char kCredited[] = "credited";
const char kRefused[] = "refused by the channel check (signature, key or fields), not credited";
const char kRepeat[] = "a repeat of one stored before, not credited again";
const char kUnknownSerial[] = "for an order serial this server did not issue, kept for the operator, not credited";
const char kNotStored[] = "not stored, the database call failed; not credited";
const char kNotConfirmed[] = "not confirmed by the channel or without an order serial, not credited";
const char kOrderFinished[] = "for an order already paid, not credited again";
// Answers of saveUnhandledResult besides 1 (stored now).
const Engine::Int32 kStoredBefore = 2;
const Engine::Int32 kSerialUnknown = 3;

// The line names what the result holds; where the handler left a value
// empty (a refused notification, one that reports no payment, an order
// serial nobody issued) it names what the notification said instead.
void logOutcome(Engine::ConsoleLogger& logger, bool isError, const std::string& outcome, PayType payType,
                const PaySystem::Result& result)
{
    const char* const format = "Payment %s: pay type %d, order %s, transaction %s, server %d, money %d.";
    const PaySystem::Result::Received& received = result.mReceived;
    const bool ownIDs = !result.mOrderSerial.empty() || !result.mTransactionID.empty();
    const std::string order = Engine::logText(ownIDs ? result.mOrderSerial : received.mOrderSerial);
    const std::string transaction = Engine::logText(ownIDs ? result.mTransactionID : received.mTransactionID);
    const int server = result.mServerID != 0 ? result.mServerID : received.mServerID;
    const int money = result.mMoney != 0 ? result.mMoney : received.mMoney;
    if (isError) {
        logger.error(format, outcome.c_str(), static_cast<int>(payType), order.c_str(), transaction.c_str(), server,
                     money);
    } else {
        logger.log(format, outcome.c_str(), static_cast<int>(payType), order.c_str(), transaction.c_str(), server,
                   money);
    }
}

std::string withCode(const char* what, Engine::Int32 code)
{
    return std::string(what) + " " + std::to_string(code) + ", not credited";
}

// A result code with its meaning: "result 3 (not purchased), not credited".
std::string withResult(const char* what, Engine::Int32 code)
{
    return std::string(what) + " " + std::to_string(code) + " (" + PaySystem::describeResult(code) + "), not credited";
}

std::string readString(Engine::DB::ResultSet& row, Engine::Int32 column, char* buffer, Engine::Int32 size)
{
    // A NULL value leaves the buffer untouched, so it is cleared first.
    buffer[0] = '\0';
    row.getString(column, buffer, size);
    return std::string(buffer);
}

// A stored payment as the unfinished-order statements read it, by column
// position: 0 row ID and 10, 11 pay type and finished flag are not used.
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

// The answer to a web order-serial request: HTTP 200 with the serial (maybe
// empty) as the whole body.
Engine::HTTP::HttpReply orderSerialReply(const std::string& orderSerial)
{
    Engine::HTTP::HttpReply reply;
    reply.mStatus = Engine::HTTP::HttpReply::ST_Ok;
    reply.mContent = orderSerial;
    return reply;
}

// The answer to a channel: HTTP 200, the result's extra headers in name
// order, `body`.
Engine::HTTP::HttpReply channelReply(const PaySystem::Result& result, const std::string& body)
{
    Engine::HTTP::HttpReply reply;
    reply.mStatus = Engine::HTTP::HttpReply::ST_Ok;
    for (const auto& header : result.mResponseHeaders) {
        reply.mHeaders.push_back(Engine::HTTP::HttpHeader{header.first, header.second});
    }
    reply.mContent = body;
    return reply;
}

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

void PaySystemWorker::genOrderSerial(Engine::Int32 serverID, const char* account, const char* name,
                                     const char* productID)
{
    if (!mHandler) {
        return;
    }
    if (!mHandler->needCreateOrderSerial()) {
        PaySystem::OrderSerialResult result;
        result.mServerID = serverID;
        result.mAccount = cText(account);
        result.mName = cText(name);
        result.mProductID = cText(productID);
        if (mDelegate != nullptr) {
            mDelegate->onOrderSerialResult(result);
        }
        return;
    }
    OperationGenOrderSerial op;
    op.mServerID = serverID;
    op.mAccount = cText(account);
    op.mName = cText(name);
    op.mProductID = cText(productID);
    mOpGenOrderSerial.push(op);
    wake();
}

void PaySystemWorker::genOrderSerialForWeb(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request)
{
    if (request == nullptr) {
        return;
    }
    OperationGenOrderSerialForWeb op;
    op.mAccount = request->getParameter("account");
    op.mName = request->getParameter("name");
    op.mServerID = std::atoi(request->getParameter("serverid").c_str());
    op.mProductID = request->getParameter("productid");
    op.mReply = mReplies.add(Engine::HTTP::OwnedHttpConnection(connection), orderSerialReply(std::string()),
                             kWebSerialLate, std::string());
    mOpGenOrderSerialForWeb.push(std::move(op));
    wake();
}

void PaySystemWorker::pay(Engine::Int32 serverID, const char* account, const char* name, const char* orderSerial,
                          const char* receipt, Engine::Int32 retryCount)
{
    if (!mHandler || !mHandler->needPay()) {
        return;
    }
    OperationPay op;
    op.mServerID = serverID;
    op.mAccount = cText(account);
    op.mName = cText(name);
    op.mOrderSerial = cText(orderSerial);
    op.mReceipt = cText(receipt);
    op.mRetryCount = retryCount;
    mOpPay.push(op);
    wake();
}

void PaySystemWorker::checkUnfinishedOrder(Engine::Int32 serverID, const char* account, const char* name)
{
    if (!mHandler) {
        return;
    }
    OperationCheckUnfinishedOrder op;
    op.mServerID = serverID;
    op.mAccount = cText(account);
    op.mName = cText(name);
    mOpCheckUnfinishedOrder.push(op);
    wake();
}

void PaySystemWorker::finishOrder(const PaySystem::Result& result)
{
    mNeedSavePayResult.push(result);
    wake();
}

void PaySystemWorker::handleHttpRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request)
{
    if (!mHandler || request == nullptr) {
        return;
    }
    Engine::HTTP::OwnedHttpConnection owned(connection);
    PaySystem::Result result;
    result.mConnection = connection;

    Engine::ScopedLock handlerGuard(mHandlerLock);
    const bool accepted = mHandler->handleRequest(connection, request, &result);
    // A notification with a step pending is not decided yet: the worker
    // finishes it and then answers.
    if (accepted && (result.mResult == PaySystem::RT_Ok || result.mPendingStep != PaySystem::Result::PS_None)) {
        // Stored first, answered after: the worker picks the reply once it
        // knows whether the payment reached the database.
        result.mSuccessResponse = mHandler->genResponseString(true);
        result.mFailureResponse = mHandler->genResponseString(false);
        result.mConnection = nullptr;
        // From here on the channel is answered within kNotificationWaitMs,
        // by the worker or else with the failure text.
        const std::string late = "Payment " + Engine::logText(result.mTransactionID) +
                                 " not stored in time, the channel is asked to send it again.";
        const PendingReplies::Ticket ticket =
            mReplies.add(std::move(owned), channelReply(result, result.mFailureResponse), late, kPayFinished);
        mUnhandledResult.push(WaitingNotification{result, ticket});
        wake();
        return;
    }
    // The connection is the core's to answer, whatever the handler did.
    result.mConnection = owned.release();
    handlePayResultFinished(&result, accepted);
    if (!accepted) {
        logOutcome(mLogger, true, kRefused, mSystemType, result);
    } else {
        logOutcome(mLogger, false, withResult("received without a payment to credit, result", result.mResult),
                   mSystemType, result);
    }
}

void PaySystemWorker::handlePayResultFinished(PaySystem::Result* result, bool success)
{
    if (!mHandler || result == nullptr) {
        return;
    }
    // Taken over from the result, which no longer refers to it.
    Engine::HTTP::OwnedHttpConnection connection(result->mConnection);
    result->mConnection = nullptr;
    answerChannel(std::move(connection), *result, mHandler->genResponseString(success));
}

void PaySystemWorker::answerChannel(Engine::HTTP::OwnedHttpConnection connection, const PaySystem::Result& result,
                                    const std::string& body)
{
    mLogger.log("%s", kPayFinished);
    if (connection) {
        connection->write(channelReply(result, body));
    }
}

bool PaySystemWorker::answerWaitingChannel(const WaitingNotification& notification, const std::string& body)
{
    if (!mReplies.answer(notification.mReply, channelReply(notification.mResult, body))) {
        return false;
    }
    mLogger.log("%s", kPayFinished);
    return true;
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

// Runs the filled statement and hands each row of its first result to onRow;
// later results are bound and released unread so the connection is ready for
// the next statement.
template <typename RowReader>
PaySystemWorker::CallStatus PaySystemWorker::readRows(Engine::DB::Statement& statement, bool logExecuteError,
                                                      RowReader onRow)
{
    Engine::DB::OwnedResultSet resultSet(statement.executeQuery());
    // A deadlock or lock wait time-out rolls the call back whole: run it again
    // rather than drop a stored payment or a delivery confirmation.
    for (int attempt = 1; !resultSet && isLockConflict(statement.getErrNo()) && attempt <= kLockRetries; ++attempt) {
        mLogger.error("%s (run again, attempt %d)", Engine::logText(cText(statement.getError())).c_str(), attempt);
        mTimer.sleep(kLockRetryPauseMs * static_cast<Engine::UInt64>(attempt));
        resultSet.reset(statement.executeQuery());
    }
    if (!resultSet) {
        if (logExecuteError) {
            mLogger.error("%s", Engine::logText(cText(statement.getError())).c_str());
        }
        const CallStatus status = classifyFailure(statement.getErrNo());
        // Whatever made it fail, the next call starts from a fresh prepare.
        forgetStatement(&statement);
        return status;
    }
    bool first = true;
    while (resultSet) {
        const bool bound = resultSet->bindResult();
        if (first) {
            if (!bound) {
                mLogger.error("%s", Engine::logText(cText(statement.getError())).c_str());
            } else if (resultSet->hasResult()) {
                do {
                    onRow(*resultSet);
                } while (resultSet->hasMoreRow());
            }
            first = false;
        }
        // The current handle is released before the statement moves on.
        resultSet.reset();
        resultSet.reset(statement.hasMoreResultSet());
    }
    return CS_Answered;
}

PaySystemWorker::CallStatus PaySystemWorker::runOrderSerialCall(Engine::Int32 serverID, const std::string& account,
                                                                const std::string& name, const std::string& productID,
                                                                std::string* orderSerial)
{
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(mGenOrderSerialFunc.c_str(), &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamInteger(serverID);
    statement->addParamString(account.c_str());
    statement->addParamString(name.c_str());
    statement->addParamString(productID.c_str());
    statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
    char buffer[kMaxCallTextLength + 1];
    status = readRows(*statement, true,
                      [&](Engine::DB::ResultSet& row) { *orderSerial = readString(row, 0, buffer, sizeof(buffer)); });
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::serveGenOrderSerial(const OperationGenOrderSerial& op)
{
    PaySystem::OrderSerialResult result;
    result.mServerID = op.mServerID;
    result.mAccount = op.mAccount;
    result.mName = op.mName;
    result.mProductID = op.mProductID;
    const CallStatus status =
        runOrderSerialCall(op.mServerID, op.mAccount, op.mName, op.mProductID, &result.mOrderSerial);
    if (status == CS_LinkLost) {
        return status;
    }
    mDelegate->onOrderSerialResult(result);
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::serveGenOrderSerialForWeb(OperationGenOrderSerialForWeb& op)
{
    // Answered already (it waited too long): no serial is made that nobody
    // would receive.
    if (!mReplies.isWaiting(op.mReply)) {
        return CS_Answered;
    }
    std::string orderSerial;
    const CallStatus status = runOrderSerialCall(op.mServerID, op.mAccount, op.mName, op.mProductID, &orderSerial);
    if (status == CS_LinkLost) {
        // Kept for the next link; mReplies answers it should that be late.
        return status;
    }
    mReplies.answer(op.mReply, orderSerialReply(orderSerial));
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::serveConfirmation(PaySystem::Result& result)
{
    const CallStatus status = handleResult(&result);
    if (status == CS_Failed) {
        mLogger.error("Delivery confirmation of payment %s not recorded; it is kept and run again.",
                      Engine::logText(result.mTransactionID).c_str());
        return CS_Retry;
    }
    if (status == CS_Answered) {
        mConfirmationRetryDelay = kReconnectMinDelayMs;
        mDelegate->onOrderFinished(result.mTransactionID);
    }
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::servePay(OperationPay& op)
{
    if (op.mChecked) {
        return storeCheckedPurchase(op);
    }
    CallStatus status = CS_Failed;
    bool finished = false;
    if (Engine::DB::Statement* statement = prepare(kSelectFinished, &status, true)) {
        statement->addParamString(op.mOrderSerial.c_str());
        status = readRows(*statement, true, [&](Engine::DB::ResultSet& row) { finished = row.getInteger(0, 0) > 0; });
    }
    if (status == CS_LinkLost) {
        return status;
    }

    PaySystem::Result result;
    result.mServerID = -1;
    result.mQuantity = 1;
    if (finished) {
        // The order's payment may still await its game server.
        std::vector<PaySystem::Result> unacknowledged;
        status = findUnacknowledgedOf(op.mServerID, op.mAccount, op.mOrderSerial, std::string(), &unacknowledged);
        if (status == CS_LinkLost) {
            return status;
        }
        result.mAccount = op.mAccount;
        result.mName = op.mName;
        result.mServerID = op.mServerID;
        result.mOrderSerial = op.mOrderSerial;
        result.mResult = PaySystem::RT_AlreadyPurchased;
        logOutcome(mLogger, false, kOrderFinished, mSystemType, result);
        mDelegate->onPayResult(result);
        pushUnacknowledged(unacknowledged);
        return CS_Answered;
    }

    op.mCheckReturned = mHandler->handleTransaction(mVerifyUrl.c_str(), op.mReceipt.c_str(),
                                                    static_cast<Engine::Int32>(op.mReceipt.size()), &result);
    op.mCheckResult = result;
    op.mChecked = true;
    return storeCheckedPurchase(op);
}

// Everything after the handler's check, which may run again (from a copy of
// the checked result) when the database link was lost on the way.
PaySystemWorker::CallStatus PaySystemWorker::storeCheckedPurchase(const OperationPay& op)
{
    PaySystem::Result result = op.mCheckResult;
    // A store knows nothing of our order serial; a refused record is named by
    // the one the game server sent with it.
    result.mReceived.mOrderSerial = op.mOrderSerial;
    const bool checked = op.mCheckReturned;
    CallStatus status = CS_Failed;
    if (!checked && result.mResult == PaySystem::RT_NoOrderSerial) {
        CallStatus deleteStatus = CS_Failed;
        Engine::DB::Statement* remove = prepare(kDeleteOrder, &deleteStatus, true);
        if (remove) {
            remove->addParamString(op.mOrderSerial.c_str());
            if (!remove->execute()) {
                mLogger.error("%s", Engine::logText(cText(remove->getError())).c_str());
                deleteStatus = classifyFailure(remove->getErrNo());
                forgetStatement(remove);
            }
        }
        // Deleted once the link is back; the check is not repeated.
        if (deleteStatus == CS_LinkLost) {
            return deleteStatus;
        }
    }

    if (result.mResult == PaySystem::RT_Processing && op.mRetryCount <= kMaxPayRetry) {
        mDelegate->payRetry(op.mServerID, op.mAccount.c_str(), op.mName.c_str(), op.mOrderSerial.c_str(),
                            op.mReceipt.c_str(), op.mRetryCount + 1);
        return CS_Answered;
    }

    if (result.mResult == PaySystem::RT_Ok) {
        // Computed in 64 bits: a product that is not configured (price -1) or
        // an amount outside the 32-bit range is refused, never credited.
        const Engine::Int64 price = mDelegate->getProductPrice(result.mProductID.c_str());
        const Engine::Int64 money = price * static_cast<Engine::Int64>(result.mQuantity);
        if (price < 0 || money < 0 || money > INT32_MAX) {
            mLogger.error("Purchase of product %s (quantity %d, order %s) refused: the product is not configured "
                          "or the amount is out of range.",
                          Engine::logText(result.mProductID).c_str(), result.mQuantity,
                          Engine::logText(op.mOrderSerial).c_str());
            result.mResult = PaySystem::RT_NotPurchased;
            result.mMoney = -1;
        } else {
            result.mMoney = static_cast<Engine::Int32>(money);
        }
    } else {
        result.mMoney = -1;
    }
    result.mServerID = op.mServerID;
    result.mAccount = op.mAccount;
    result.mName = op.mName;

    if (result.mResult == PaySystem::RT_Ok) {
        status = saveUnhandledPayResultForApp(result);
        // A repeat, or a call cut with its link that the server finished: the
        // payment stored before may still await its game server.
        std::vector<PaySystem::Result> unacknowledged;
        if (status == CS_Answered && result.mResult == PaySystem::RT_AlreadyPurchased) {
            status = findUnacknowledgedOf(op.mServerID, op.mAccount, op.mOrderSerial, result.mTransactionID,
                                          &unacknowledged);
            if (status == CS_Failed) {
                status = CS_Answered;
            }
        }
        if (status == CS_LinkLost) {
            return status;
        }
        if (status == CS_Answered) {
            logOutcome(mLogger, false, result.mResult == PaySystem::RT_Ok ? kCredited : kRepeat, mSystemType, result);
            mDelegate->onPayResult(result);
            pushUnacknowledged(unacknowledged);
        } else {
            logOutcome(mLogger, true, kNotStored, mSystemType, result);
        }
        return CS_Answered;
    }
    logOutcome(mLogger, false, withResult("of a purchase record checked with result", result.mResult), mSystemType,
               result);
    mDelegate->onPayResult(result);
    return CS_Answered;
}

bool PaySystemWorker::finishPendingStep(PaySystem::Result& result, CallStatus* status)
{
    *status = CS_Answered;
    if (result.mPendingStep == PaySystem::Result::PS_ConfirmOrder) {
        // Asked here rather than on the HTTP I/O thread, so that a slow or
        // hanging channel service holds up this worker only.
        const bool confirmed =
            mHandler->handleTransaction(mVerifyUrl.c_str(), result.mOrderSerial.c_str(),
                                        static_cast<Engine::Int32>(result.mOrderSerial.size()), &result);
        if (!confirmed || result.mResult != PaySystem::RT_Ok) {
            return false;
        }
        // Confirmed once: a lost link makes the storage wait, not the question.
        result.mPendingStep = PaySystem::Result::PS_None;
    }
    if (result.mPendingStep == PaySystem::Result::PS_MakeOrderSerial) {
        // A payment stored before is a repeat, answered as one: it gets no
        // order serial, which would be left behind as an unpaid order.
        bool known = false;
        if (!result.mTransactionID.empty()) {
            *status = CS_Failed;
            if (Engine::DB::Statement* statement = prepare(kSelectTransaction, status, true)) {
                statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
                statement->addParamString(result.mTransactionID.c_str());
                *status = readRows(*statement, true, [&](Engine::DB::ResultSet&) { known = true; });
            }
            if (*status != CS_Answered) {
                return false;
            }
        }
        if (known) {
            result.mResult = PaySystem::RT_AlreadyPurchased;
            return false;
        }
        std::string orderSerial;
        *status = runOrderSerialCall(result.mServerID, result.mAccount, result.mName, result.mProductID, &orderSerial);
        if (*status != CS_Answered || orderSerial.empty()) {
            return false;
        }
        result.mOrderSerial = orderSerial;
        result.mPendingStep = PaySystem::Result::PS_None;
    }
    return true;
}

PaySystemWorker::CallStatus PaySystemWorker::serveUnhandledResult(WaitingNotification& notification)
{
    PaySystem::Result& result = notification.mResult;
    // A channel answered with the failure text (it waited too long) sends
    // the payment again: nothing is stored for this notification, unless a
    // call for it may have stored it already.
    if (!notification.mMayBeStored && !mReplies.isWaiting(notification.mReply)) {
        return CS_Answered;
    }
    CallStatus status = CS_Answered;
    std::vector<PaySystem::Result> unacknowledged;
    if (!finishPendingStep(result, &status)) {
        if (status == CS_LinkLost) {
            // Kept for the next link; mReplies answers it should that be late.
            return status;
        }
        // A step that settled the notification for good (the channel's
        // service refused it, or it is a repeat) is answered as received, so
        // the channel stops sending it; one that could not be finished asks
        // for it again.
        const bool settled = status == CS_Answered && result.mResult != PaySystem::RT_Ok &&
                             result.mResult != PaySystem::RT_Processing && result.mResult != PaySystem::RT_Unknown;
        if (settled && result.mResult == PaySystem::RT_AlreadyPurchased &&
            findUnacknowledged(result, &unacknowledged) == CS_LinkLost) {
            notification.mMayBeStored = true;
            return CS_LinkLost;
        }
        answerWaitingChannel(notification, settled ? result.mSuccessResponse : result.mFailureResponse);
        logOutcome(mLogger, !settled,
                   settled ? withResult("settled by the channel with result", result.mResult) : kNotConfirmed,
                   mSystemType, result);
        pushUnacknowledged(unacknowledged);
        return status;
    }
    // The step may have taken long (a call to the channel).
    if (!notification.mMayBeStored && !mReplies.isWaiting(notification.mReply)) {
        return CS_Answered;
    }
    bool stored = false;
    status = saveUnhandledPayResult(result, &stored);
    if (status == CS_Answered && !stored && findUnacknowledged(result, &unacknowledged) == CS_LinkLost) {
        status = CS_LinkLost;
    }
    if (status == CS_LinkLost) {
        // The call may still have stored the payment on the server before the
        // link went (a time-out cuts a call the server goes on with). Run
        // again on the next link, whatever the channel has been answered
        // meanwhile, it stores the payment or finds it stored, and either way
        // hands it to the main loop; sent again by the channel, it is a
        // repeat that stores nothing more.
        notification.mMayBeStored = true;
        return status;
    }
    if (!answerWaitingChannel(notification,
                              status == CS_Answered ? result.mSuccessResponse : result.mFailureResponse) &&
        stored) {
        mLogger.error("Payment %s stored after its channel was asked to send it again; the repeat is answered as "
                      "known.",
                      Engine::logText(result.mTransactionID).c_str());
    }
    if (status != CS_Answered) {
        logOutcome(mLogger, true, kNotStored, mSystemType, result);
    }
    if (stored) {
        logOutcome(mLogger, false, kCredited, mSystemType, result);
        mDelegate->onPayResult(result);
    }
    pushUnacknowledged(unacknowledged);
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::serveCheckUnfinishedOrder(const OperationCheckUnfinishedOrder& op)
{
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(kSelectUnfinished, &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamInteger(op.mServerID);
    statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
    statement->addParamString(op.mAccount.c_str());
    status = readRows(*statement, true, [&](Engine::DB::ResultSet& row) {
        PaySystem::Result result = storedPayment(row);
        mDelegate->onPayResult(result);
    });
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::findUnacknowledged(const PaySystem::Result& repeat,
                                                                std::vector<PaySystem::Result>* found)
{
    CallStatus status = CS_Answered;
    if (repeat.mOrderSerial.empty()) {
        if (repeat.mTransactionID.empty()) {
            return status;
        }
        status = CS_Failed;
        Engine::DB::Statement* statement = prepare(kSelectUnfinishedTransaction, &status, true);
        if (!statement) {
            return status;
        }
        statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
        statement->addParamString(repeat.mTransactionID.c_str());
        return readRows(*statement, true, [&](Engine::DB::ResultSet& row) { found->push_back(storedPayment(row)); });
    }
    bool known = false;
    Engine::Int32 serverID = 0;
    std::string account;
    status = readOrderOwner(repeat.mOrderSerial, &known, &serverID, &account);
    if (status != CS_Answered || !known) {
        return status;
    }
    return findUnacknowledgedOf(serverID, account, repeat.mOrderSerial, repeat.mTransactionID, found);
}

PaySystemWorker::CallStatus PaySystemWorker::findUnacknowledgedOf(Engine::Int32 serverID, const std::string& account,
                                                                  const std::string& orderSerial,
                                                                  const std::string& transactionID,
                                                                  std::vector<PaySystem::Result>* found)
{
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(kSelectUnfinished, &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamInteger(serverID);
    statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
    statement->addParamString(account.c_str());
    return readRows(*statement, true, [&](Engine::DB::ResultSet& row) {
        PaySystem::Result payment = storedPayment(row);
        if (payment.mOrderSerial == orderSerial ||
            (!transactionID.empty() && payment.mTransactionID == transactionID)) {
            found->push_back(std::move(payment));
        }
    });
}

void PaySystemWorker::pushUnacknowledged(const std::vector<PaySystem::Result>& found)
{
    for (PaySystem::Result payment : found) {
        // A payment without a transaction ID is never held back by the main
        // loop while it awaits its acknowledgement, so it would reach its
        // game server once per repeat; the unfinished-order road offers it.
        if (payment.mTransactionID.empty()) {
            continue;
        }
        mLogger.log("Payment %s stored before and not acknowledged yet, pushed to server %d again.",
                    Engine::logText(payment.mTransactionID).c_str(), payment.mServerID);
        mDelegate->onPayResult(payment);
    }
}

PaySystemWorker::CallStatus PaySystemWorker::saveUnhandledPayResult(PaySystem::Result& result, bool* stored)
{
    *stored = false;
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(kSaveUnhandledResult, &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamString(result.mProductID.c_str());
    statement->addParamString(result.mOrderSerial.c_str());
    statement->addParamString(result.mTransactionID.c_str());
    statement->addParamInteger(result.mPurchaseDate);
    statement->addParamInteger(result.mQuantity);
    statement->addParamInteger(result.mMoney);
    statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
    bool anyRow = false;
    std::vector<Engine::Int32> refusals;
    char text[128];
    status = readRows(*statement, true, [&](Engine::DB::ResultSet& row) {
        anyRow = true;
        const Engine::Int32 answer = row.getInteger(0, 0);
        if (answer != 1) {
            refusals.push_back(answer);
            return;
        }
        *stored = true;
        result.mServerID = row.getInteger(1, 0);
        result.mAccount = readString(row, 2, text, sizeof(text));
        result.mName = readString(row, 3, text, sizeof(text));
        result.mProductID = readString(row, 4, text, sizeof(text));
    });
    if (status == CS_Answered && !anyRow) {
        status = CS_Failed;
    }
    // Told once the call is over: a call the link cut runs again on the next
    // link, and only that run's answer is the outcome.
    if (status == CS_Answered) {
        logRefusedStorage(result, refusals);
    }
    return status;
}

void PaySystemWorker::logRefusedStorage(const PaySystem::Result& result, const std::vector<Engine::Int32>& answers)
{
    for (const Engine::Int32 answer : answers) {
        if (answer == kStoredBefore) {
            // The answer names no server: the order's own is looked up.
            PaySystem::Result named = result;
            named.mServerID = orderServer(result.mOrderSerial);
            logOutcome(mLogger, false, kRepeat, mSystemType, named);
        } else if (answer == kSerialUnknown) {
            logOutcome(mLogger, true, kUnknownSerial, mSystemType, result);
        } else {
            logOutcome(mLogger, true, withCode("answered by the database with", answer), mSystemType, result);
        }
    }
}

Engine::Int32 PaySystemWorker::orderServer(const std::string& orderSerial)
{
    bool known = false;
    Engine::Int32 serverID = 0;
    std::string account;
    readOrderOwner(orderSerial, &known, &serverID, &account);
    return serverID;
}

PaySystemWorker::CallStatus PaySystemWorker::readOrderOwner(const std::string& orderSerial, bool* known,
                                                            Engine::Int32* serverID, std::string* account)
{
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(kSelectOrderOwner, &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamString(orderSerial.c_str());
    char text[128];
    return readRows(*statement, true, [&](Engine::DB::ResultSet& row) {
        *known = true;
        *serverID = row.getInteger(0, 0);
        *account = readString(row, 1, text, sizeof(text));
    });
}

PaySystemWorker::CallStatus PaySystemWorker::saveUnhandledPayResultForApp(PaySystem::Result& result)
{
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(kSaveUnhandledResultForApp, &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamInteger(result.mServerID);
    statement->addParamString(result.mAccount.c_str());
    statement->addParamString(result.mName.c_str());
    statement->addParamString(result.mProductID.c_str());
    statement->addParamString(result.mOrderSerial.c_str());
    statement->addParamString(result.mTransactionID.c_str());
    statement->addParamInteger(result.mPurchaseDate);
    statement->addParamInteger(result.mQuantity);
    statement->addParamInteger(result.mMoney);
    statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
    bool anyRow = false;
    status = readRows(*statement, true, [&](Engine::DB::ResultSet& row) {
        anyRow = true;
        if (row.getInteger(0, 0) == 0) {
            result.mResult = PaySystem::RT_AlreadyPurchased;
        }
    });
    if (status == CS_Answered && !anyRow) {
        status = CS_Failed;
    }
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::handleResult(PaySystem::Result* result)
{
    if (result == nullptr) {
        return CS_Failed;
    }
    CallStatus status = CS_Failed;
    Engine::DB::Statement* statement = prepare(kSaveIAPPurchase, &status, false);
    if (!statement) {
        mLogger.error("IAPSystem[%s:%s] can't create statement!", mHostname.c_str(), mDatabase.c_str());
        return status;
    }
    statement->addParamInteger(result->mServerID);
    statement->addParamString(result->mAccount.c_str());
    statement->addParamString(result->mName.c_str());
    statement->addParamString(result->mProductID.c_str());
    statement->addParamString(result->mTransactionID.c_str());
    statement->addParamInteger(result->mPurchaseDate);
    statement->addParamString(result->mOrderSerial.c_str());
    status = readRows(*statement, true, [](Engine::DB::ResultSet&) {});
    return status;
}
