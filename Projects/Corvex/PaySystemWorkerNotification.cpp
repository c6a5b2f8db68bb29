#include "PaySystemWorker.h"

#include <string>
#include <vector>

#include "Database.h"
#include "HTTP/HttpConnection.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemHandler.h"
#include "PaySystemWorkerInternal.h"
#include "PaymentOutcome.h"
#include "ScopedLock.h"

// The worker's notification road: a channel notification is checked on the
// HTTP I/O thread, finished and stored on the worker thread and answered
// then; a repeat pushes its payment again while its game server has not
// acknowledged it.

using namespace PaySystemWorkerInternal;
using namespace PaymentOutcome;

namespace {

const char kSelectTransaction[] = "select 1 from `unhandled` where `PayType`=? and `TransactionID`=? limit 1;";
const char kSaveUnhandledResult[] = "call saveUnhandledResult(?, ?, ?, ?, ?, ?, ?);";
// The player an order serial was handed out to: the owner of its payment,
// and the server a repeat's log line names (its storage answer names none).
const char kSelectOrderOwner[] = "select `ServerID`, `Account` from `orders` where `CooOrderSerial`=? limit 1;";
// The unacknowledged payment of a transaction, for a repeat without an order
// serial of ours.
const char kSelectUnfinishedTransaction[] =
    "select * from `unhandled` where `PayType` = ? and `TransactionID` = ? and `Finished` = 0;";

const char kPayFinished[] = "Pay finished.";

// Answers of saveUnhandledResult besides 1 (stored now).
const Engine::Int32 kStoredBefore = 2;
const Engine::Int32 kSerialUnknown = 3;

}  // namespace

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
    std::vector<Engine::Int32> refusals;
    status = saveUnhandledPayResult(result, &stored, &refusals);
    if (status == CS_Answered) {
        Engine::Int32 orderServer = 0;
        if (!stored && findUnacknowledged(result, &unacknowledged, &orderServer) == CS_LinkLost) {
            status = CS_LinkLost;
        } else {
            // Told once the call is over: a call the link cut runs again on
            // the next link, and only that run's answer is the outcome.
            logRefusedStorage(result, refusals, orderServer);
        }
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

PaySystemWorker::CallStatus PaySystemWorker::findUnacknowledged(const PaySystem::Result& repeat,
                                                                std::vector<PaySystem::Result>* found,
                                                                Engine::Int32* orderServer)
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
    if (orderServer != nullptr) {
        *orderServer = serverID;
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

PaySystemWorker::CallStatus PaySystemWorker::saveUnhandledPayResult(PaySystem::Result& result, bool* stored,
                                                                    std::vector<Engine::Int32>* refusals)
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
    char text[128];
    status = readRows(*statement, true, [&](Engine::DB::ResultSet& row) {
        anyRow = true;
        const Engine::Int32 answer = row.getInteger(0, 0);
        if (answer != 1) {
            refusals->push_back(answer);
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
    return status;
}

void PaySystemWorker::logRefusedStorage(const PaySystem::Result& result, const std::vector<Engine::Int32>& answers,
                                        Engine::Int32 orderServer)
{
    for (const Engine::Int32 answer : answers) {
        if (answer == kStoredBefore) {
            PaySystem::Result named = result;
            named.mServerID = orderServer;
            logOutcome(mLogger, false, kRepeat, mSystemType, named);
        } else if (answer == kSerialUnknown) {
            logOutcome(mLogger, true, kUnknownSerial, mSystemType, result);
        } else {
            logOutcome(mLogger, true, withCode("answered by the database with", answer), mSystemType, result);
        }
    }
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
