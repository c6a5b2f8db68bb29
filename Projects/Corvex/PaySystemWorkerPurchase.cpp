#include "PaySystemWorker.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Database.h"
#include "PaySystemHandler.h"
#include "PaySystemWorkerInternal.h"
#include "PaymentOutcome.h"

// The worker's purchase-record road: a record a game server sends is checked
// by the handler once, then stored and credited.

using namespace PaySystemWorkerInternal;
using namespace PaymentOutcome;

namespace {

const char kSelectFinished[] = "select `Finished` from `orders` where `CooOrderSerial`=? limit 1;";
const char kDeleteOrder[] = "delete from `orders` where `CooOrderSerial`=?;";
const char kSaveUnhandledResultForApp[] = "call saveUnhandledResultForApp(?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// A purchase-record check is repeated while its retry count stays below this.
const Engine::Int32 kMaxPayRetry = 39;

}  // namespace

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
