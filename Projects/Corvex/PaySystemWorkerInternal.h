#ifndef CORVEX_PAYSYSTEMWORKERINTERNAL_H
#define CORVEX_PAYSYSTEMWORKERINTERNAL_H

#include <string>

#include "Database.h"
#include "PaySystem.h"
#include "PaySystemWorker.h"
#include "Types.h"

// Shared by the source files of PaySystemWorker, one per road, and by nothing
// else: the helpers and statements more than one road uses, and the row
// reading that every database call of the worker goes through.
namespace PaySystemWorkerInternal {

const char kSelectUnfinished[] =
    "select * from `unhandled` where `ServerID` = ? and `Finished` = 0 and `PayType` = ? and `Account` = ?;";

// Server error numbers of a statement the server rolled back because of a
// lock conflict with another connection; the same call may simply run again.
inline bool isLockConflict(Engine::UInt32 errorNumber)
{
    return errorNumber == 1213      // deadlock found when trying to get lock
           || errorNumber == 1205;  // lock wait timeout exceeded
}

const int kLockRetries = 3;
const Engine::UInt64 kLockRetryPauseMs = 20;

inline const char* cText(const char* text)
{
    return text != nullptr ? text : "";
}

std::string readString(Engine::DB::ResultSet& row, Engine::Int32 column, char* buffer, Engine::Int32 size);

// A stored payment as the unfinished-order statements read it, by column
// position: 0 row ID and 10, 11 pay type and finished flag are not used.
PaySystem::Result storedPayment(Engine::DB::ResultSet& row);

}  // namespace PaySystemWorkerInternal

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
    for (int attempt = 1; !resultSet && PaySystemWorkerInternal::isLockConflict(statement.getErrNo()) &&
                          attempt <= PaySystemWorkerInternal::kLockRetries;
         ++attempt) {
        mLogger.error("%s (run again, attempt %d)",
                      Engine::logText(PaySystemWorkerInternal::cText(statement.getError())).c_str(), attempt);
        mTimer.sleep(PaySystemWorkerInternal::kLockRetryPauseMs * static_cast<Engine::UInt64>(attempt));
        resultSet.reset(statement.executeQuery());
    }
    if (!resultSet) {
        if (logExecuteError) {
            mLogger.error("%s", Engine::logText(PaySystemWorkerInternal::cText(statement.getError())).c_str());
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
                mLogger.error("%s", Engine::logText(PaySystemWorkerInternal::cText(statement.getError())).c_str());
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

#endif
