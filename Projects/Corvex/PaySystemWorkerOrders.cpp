/*
 * Takes order work from game servers and web callers, queues it for the worker thread, and runs it
 * there against the database. The entry points only copy their arguments into a queue and call
 * wake(). The serve methods run later on the worker thread. Each binds parameters to a prepared
 * stored procedure or query, reads the rows with readRows, and reports through mDelegate or
 * through mReplies. A CallStatus of CS_LinkLost returns before anything is reported, and
 * serveConfirmation turns CS_Failed into CS_Retry.
 */
#include "PaySystemWorker.h"

#include <cstdlib>
#include <string>

#include "Database.h"
#include "HTTP/HttpRequest.h"
#include "PaySystemHandler.h"
#include "PaySystemWorkerInternal.h"
#include "PaymentOutcome.h"

// The worker's order roads: order serials for game servers and for the web,
// the delivery confirmations of the game servers, and the look-up of a
// player's unfinished orders.

using namespace PaySystemWorkerInternal;
using namespace PaymentOutcome;

namespace {

// Seven parameters, bound in handleResult in this order: server ID, account, name, product,
// transaction, purchase date, order serial.
const char kSaveIAPPurchase[] = "call saveIAPPurchase(?, ?, ?, ?, ?, ?, ?);";
// mReplies logs this as an error when its keeper answers a web caller with the empty-serial
// fallback.
const char kWebSerialLate[] = "Web order serial not made in time, answered without a serial.";

}  // namespace

void PaySystemWorker::genOrderSerial(Engine::Int32 serverID, const char* account, const char* name,
                                     const char* productID)
{
    // With no handler nothing is queued and the delegate is never told, so the caller gets no
    // onOrderSerialResult at all.
    if (!mHandler) {
        return;
    }
    // When the handler needs no serial, the delegate is answered at once on the calling thread.
    // mOrderSerial is left at its default and no database call is made.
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
    // The strings are copied into the operation, so the caller's pointers need only live until
    // this returns.
    OperationGenOrderSerial op;
    op.mServerID = serverID;
    op.mAccount = cText(account);
    op.mName = cText(name);
    op.mProductID = cText(productID);
    mOpGenOrderSerial.push(op);
    wake();
}

// Unlike genOrderSerial, there is no mHandler check, so every web request with a request object is
// queued.
void PaySystemWorker::genOrderSerialForWeb(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request)
{
    if (request == nullptr) {
        return;
    }
    OperationGenOrderSerialForWeb op;
    op.mAccount = request->getParameter("account");
    op.mName = request->getParameter("name");
    // A non-numeric serverid such as "abc" makes atoi give 0, and that server ID is sent to the
    // database as it is.
    op.mServerID = std::atoi(request->getParameter("serverid").c_str());
    op.mProductID = request->getParameter("productid");
    // The connection belongs to mReplies from here on. If the worker does not answer in time, the
    // keeper writes an empty serial and logs kWebSerialLate. The empty answeredLine means no plain
    // line is logged.
    op.mReply = mReplies.add(Engine::HTTP::OwnedHttpConnection(connection), orderSerialReply(std::string()),
                             kWebSerialLate, std::string());
    mOpGenOrderSerialForWeb.push(std::move(op));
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

PaySystemWorker::CallStatus PaySystemWorker::runOrderSerialCall(Engine::Int32 serverID, const std::string& account,
                                                                const std::string& name, const std::string& productID,
                                                                std::string* orderSerial)
{
    CallStatus status = CS_Failed;
    // If prepare fails, status holds the reason it set (for example CS_LinkLost), and that is
    // returned unchanged.
    Engine::DB::Statement* statement = prepare(mGenOrderSerialFunc.c_str(), &status, true);
    if (!statement) {
        return status;
    }
    statement->addParamInteger(serverID);
    statement->addParamString(account.c_str());
    statement->addParamString(name.c_str());
    statement->addParamString(productID.c_str());
    statement->addParamInteger(static_cast<Engine::Int32>(mSystemType));
    // Column 0 of each row is read through this buffer. With several rows the last one wins; with
    // none, *orderSerial is left untouched.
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
    // On a lost link nothing is reported. Any other status, CS_Failed included, still reports the
    // result, whose serial may then be empty.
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
        // CS_Answered makes the operation count as done without touching the database.
        return CS_Answered;
    }
    std::string orderSerial;
    const CallStatus status = runOrderSerialCall(op.mServerID, op.mAccount, op.mName, op.mProductID, &orderSerial);
    if (status == CS_LinkLost) {
        // Kept for the next link; mReplies answers it should that be late.
        return status;
    }
    // If the keeper took the caller between the isWaiting check and this call, answer returns
    // false and the serial is simply not sent.
    mReplies.answer(op.mReply, orderSerialReply(orderSerial));
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::serveConfirmation(PaySystem::Result& result)
{
    // A null result also comes back as CS_Failed and so becomes CS_Retry.
    const CallStatus status = handleResult(&result);
    if (status == CS_Failed) {
        mLogger.error("Delivery confirmation of payment %s not recorded; it is kept and run again.",
                      Engine::logText(result.mTransactionID).c_str());
        return CS_Retry;
    }
    if (status == CS_Answered) {
        // Only a recorded confirmation resets the retry delay to its minimum. CS_LinkLost passes
        // through unchanged.
        mConfirmationRetryDelay = kReconnectMinDelayMs;
        mDelegate->onOrderFinished(result.mTransactionID);
    }
    return status;
}

PaySystemWorker::CallStatus PaySystemWorker::serveCheckUnfinishedOrder(const OperationCheckUnfinishedOrder& op)
{
    CallStatus status = CS_Failed;
    // Bound as server ID, pay type and account; op.mName is not used. Each row becomes one
    // onPayResult call, so no rows means no calls.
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

PaySystemWorker::CallStatus PaySystemWorker::handleResult(PaySystem::Result* result)
{
    if (result == nullptr) {
        return CS_Failed;
    }
    CallStatus status = CS_Failed;
    // This is the only place here that logs when the statement cannot be made.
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
    // Any returned rows are ignored; only the status matters to serveConfirmation.
    status = readRows(*statement, true, [](Engine::DB::ResultSet&) {});
    return status;
}
