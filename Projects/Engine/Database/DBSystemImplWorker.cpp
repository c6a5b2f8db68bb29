#include "Database/DBSystemImplWorker.h"

#include <chrono>
#include <cstring>

#include "Database/DBSystemImpl.h"
#include "ScopedLock.h"

namespace Engine {
namespace DB {

namespace {

constexpr char kLogTag[] = "DBSystemWorker";
constexpr char kConnectFailed[] = "Connect to db[%s:%s] failed.";
constexpr char kConnectError[] = "Connect to db[%s:%s]: %s";
constexpr char kUnknownStatement[] = "Unknown statement id %d";
constexpr char kPushParamFailed[] = "Push param failed.";
constexpr char kReconnecting[] = "Reconnecting to db[%s:%s]...";
constexpr char kConnected[] = "Connected to db[%s:%s].";
constexpr char kResultTooLarge[] = "Result of statement %d does not fit the result ring; answered as failed.";
constexpr char kResultLost[] = "Result of statement %d dropped: the result ring is full.";
constexpr char kRowsUnread[] = "Result of statement %d: %d of %d rows read; answered as failed.";
// Asks the server something that returns nothing, to tell a refused statement
// from a link that is gone.
constexpr char kLinkProbe[] = "DO 0";

constexpr Int32 kEndMark = -1;
constexpr UInt64 kPauseMs = 100;
constexpr UInt64 kQuitPollMs = 1;
// The smallest wrap buffer of a request ring: values up to this size never
// make it grow.
constexpr size_t kMinWrapBufferSize = 1024 * 1024;

const char* cText(const char* text)
{
    return text != nullptr ? text : "";
}

// A server's message is outside text: logged as data.
void logDatabaseText(ConsoleLogger& logger, const char* text)
{
    logger.error("%s", logText(cText(text)).c_str());
}

}  // namespace

DBSystemImplWorker::DBSystemImplWorker(DBPacket& results, const char* hostname, const char* username,
                                       const char* password, const char* database, Int32 hostport,
                                       Int32 paramBufferSize, Int32 readTimeout, Int32 writeTimeout)
    : mResults(results), mParamBuffer(new DBPacket(paramBufferSize, true, true)), mHostname(cText(hostname)),
      mUsername(cText(username)), mPassword(cText(password)), mDatabase(cText(database)), mHostport(hostport),
      mReadTimeout(readTimeout), mWriteTimeout(writeTimeout), mQueryNum(0), mNeedQuit(false), mHasWork(false),
      mLinkUp(false), mWrapBuffer(kMinWrapBufferSize), mCellBuffer(new char[DBSystemImpl::kCellBufferSize]),
      mLogger(kLogTag)
{}

DBSystemImplWorker::~DBSystemImplWorker()
{
    quit();
}

bool DBSystemImplWorker::connect()
{
    mDB.reset(new Database(mHostname.c_str(), mUsername.c_str(), mPassword.c_str(), mDatabase.c_str(), mHostport));
    mDB->setLinkTimeouts(mReadTimeout, mWriteTimeout);
    mLinkUp = mDB->connect();
    if (!mLinkUp) {
        mLogger.error(kConnectFailed, mHostname.c_str(), mDatabase.c_str());
        // The server's reason (wrong password, unknown database, refused).
        mLogger.error(kConnectError, mHostname.c_str(), mDatabase.c_str(), logText(mDB->getError()).c_str());
    }
    return mLinkUp;
}

bool DBSystemImplWorker::registerStatement(Int32 statementID, bool hasResult, const char* sqlString)
{
    ScopedLock guard(mStatementsMutex);
    return mStatements.emplace(statementID, StatementInfo{sqlString, hasResult}).second;
}

bool DBSystemImplWorker::knowsStatement(Int32 statementID)
{
    bool known = false;
    {
        ScopedLock guard(mStatementsMutex);
        known = mStatements.count(statementID) != 0;
    }
    if (!known) {
        mLogger.error(kUnknownStatement, statementID);
    }
    return known;
}

bool DBSystemImplWorker::lookupStatement(Int32 statementID, StatementInfo& info)
{
    ScopedLock guard(mStatementsMutex);
    std::map<Int32, StatementInfo>::const_iterator found = mStatements.find(statementID);
    if (found == mStatements.end()) {
        return false;
    }
    info = found->second;
    return true;
}

void DBSystemImplWorker::onPublished()
{
    ScopedLock guard(mWakeMutex);
    mHasWork = true;
    mWake.notify_one();
}

void DBSystemImplWorker::quit()
{
    mNeedQuit = true;
    {
        ScopedLock guard(mWakeMutex);
        mWake.notify_one();
    }
    // The body ends after the request it is running; it is never cancelled
    // inside a database call.
    while (isRunning()) {
        mTimer.sleep(kQuitPollMs);
    }
    stop();
}

void DBSystemImplWorker::run()
{
    while (!mNeedQuit && !isStop()) {
        if (mLinkUp && !mDB->isConnected()) {
            mLinkUp = false;
        }
        if (!mLinkUp) {
            reconnect();
            continue;
        }
        if (serveRequests()) {
            waitForWork();
        }
    }
    // Whatever is still queued is dropped with the worker.
    mQueryNum = 0;
}

void DBSystemImplWorker::waitForWork()
{
    ScopedLock guard(mWakeMutex);
    if (!mHasWork && !mNeedQuit) {
        // A spurious wake-up only ends the pause early.
        mWake.wait_for(mWakeMutex, std::chrono::milliseconds(kPauseMs));
    }
    mHasWork = false;
}

void DBSystemImplWorker::reconnect()
{
    while (!mNeedQuit && !isStop()) {
        mLogger.error(kReconnecting, mHostname.c_str(), mDatabase.c_str());
        // A fresh connection object: the lost one may still count itself connected.
        std::unique_ptr<Database, Releaser> fresh(
            new Database(mHostname.c_str(), mUsername.c_str(), mPassword.c_str(), mDatabase.c_str(), mHostport));
        fresh->setLinkTimeouts(mReadTimeout, mWriteTimeout);
        if (fresh->connect()) {
            mDB = std::move(fresh);
            mLinkUp = true;
            mLogger.error(kConnected, mHostname.c_str(), mDatabase.c_str());
            return;
        }
        mTimer.sleep(kPauseMs);
    }
}

bool DBSystemImplWorker::serveRequests()
{
    {
        // Requests published from here on end the next pause at once.
        ScopedLock guard(mWakeMutex);
        mHasWork = false;
    }
    for (;;) {
        if (!mKept) {
            mKept = takeRequest();
            if (!mKept) {
                return true;
            }
        }
        if (process(*mKept) == O_LinkLost) {
            // Kept, unanswered, for the next link.
            mLinkUp = false;
            return false;
        }
        mKept.reset();
        --mQueryNum;
    }
}

std::unique_ptr<DBSystemImplWorker::Request> DBSystemImplWorker::takeRequest()
{
    DBPacket& ring = *mParamBuffer;
    unsigned int length = 0;
    Int32 stored = 0;
    // This thread is the ring's only reader and holds none of its frames, so
    // the oldest frame seen here is the one havePacket opens.
    if (!ring.peekFrame(length, stored)) {
        return nullptr;
    }
    if (length > mWrapBuffer.size()) {
        mWrapBuffer.resize(length);
    }
    if (ring.havePacket(mWrapBuffer.data(), static_cast<Int32>(mWrapBuffer.size())) == 0) {
        return nullptr;
    }
    std::unique_ptr<Request> request(new Request());
    ring >> request->mStatementID >> request->mCustomParam >> request->mCallback;
    while (request->mWellFormed && ring.remainSize() > 0) {
        Param param;
        request->mWellFormed = readParam(param);
        request->mParams.push_back(param);
    }
    // The caller may queue more while the statement runs.
    ring.discardRead();
    return request;
}

bool DBSystemImplWorker::readParam(Param& param)
{
    DBPacket& ring = *mParamBuffer;
    ring >> param.mType;
    Int32 length = 0;
    const char* bytes = nullptr;
    switch (param.mType) {
    case DPT_Integer:
        ring >> param.mInteger;
        break;
    case DPT_BigInteger:
        ring >> param.mBigInteger;
        break;
    case DPT_Float:
        ring >> param.mFloat;
        break;
    case DPT_String:
        // The text goes to the statement up to its first NUL.
        bytes = ring.readString(&length);
        if (bytes != nullptr && length > 0) {
            param.mBytes.assign(bytes, strnlen(bytes, static_cast<size_t>(length)));
        }
        return bytes != nullptr;
    case DPT_Blob:
        bytes = ring.readBlob(&length);
        if (bytes != nullptr) {
            param.mBytes.assign(bytes, static_cast<size_t>(length));
        }
        return !ring.isError();
    default:
        return false;
    }
    return !ring.isError();
}

DBSystemImplWorker::Outcome DBSystemImplWorker::process(const Request& request)
{
    StatementInfo info;
    if (!lookupStatement(request.mStatementID, info)) {
        mLogger.error(kUnknownStatement, request.mStatementID);
        answerFailure(request);
        return O_Answered;
    }
    std::unique_ptr<Statement, Releaser> statement(mDB->prepareStatement(info.mSqlString.c_str()));
    if (!statement) {
        // Read before the link is probed, which clears it. A refusal by the
        // server leaves its text on the closed statement only, and the
        // database layer has logged it already: no empty line here.
        const std::string error = cText(mDB->getError());
        if (isLinkLost()) {
            return O_LinkLost;
        }
        if (!error.empty()) {
            logDatabaseText(mLogger, error.c_str());
        }
        answerFailure(request);
        return O_Answered;
    }
    if (!addParams(*statement, request)) {
        mLogger.error("%s", kPushParamFailed);
        answerFailure(request);
        return O_Answered;
    }
    if (info.mHasResult) {
        runQuery(*statement, request);
    } else {
        runExecute(*statement, request);
    }
    return O_Answered;
}

bool DBSystemImplWorker::isLinkLost()
{
    if (isLinkError(mDB->getErrNo())) {
        return true;
    }
    // A refused prepare may leave its error number on the closed statement
    // only, so the link is asked directly.
    return !mDB->execute(kLinkProbe) && isLinkError(mDB->getErrNo());
}

bool DBSystemImplWorker::addParams(Statement& statement, const Request& request)
{
    if (!request.mWellFormed) {
        return false;
    }
    const size_t placeholders = static_cast<size_t>(statement.getParamNum());
    if (request.mParams.size() < placeholders) {
        return false;
    }
    // Parameters past the placeholders are not read, as the statement has no
    // place for them.
    for (size_t i = 0; i < placeholders; ++i) {
        const Param& param = request.mParams[i];
        bool added = false;
        switch (param.mType) {
        case DPT_Integer:
            added = statement.addParamInteger(param.mInteger);
            break;
        case DPT_BigInteger:
            added = statement.addParamBigInteger(param.mBigInteger);
            break;
        case DPT_Float:
            added = statement.addParamFloat(param.mFloat);
            break;
        case DPT_String:
            added = statement.addParamString(param.mBytes.c_str());
            break;
        case DPT_Blob:
            added = param.mBytes.size() <= static_cast<size_t>(INT32_MAX) &&
                    statement.addParamBlob(param.mBytes.data(), static_cast<Int32>(param.mBytes.size()));
            break;
        default:
            break;
        }
        if (!added) {
            return false;
        }
    }
    return true;
}

void DBSystemImplWorker::runExecute(Statement& statement, const Request& request)
{
    if (!statement.execute()) {
        logDatabaseText(mLogger, statement.getError());
        if (isLinkError(statement.getErrNo())) {
            // The statement may have run before the link went: it is answered
            // as failed rather than run a second time.
            mLinkUp = false;
        }
        answerFailure(request);
        return;
    }
    if (beginResult(request, 1)) {
        mResults << static_cast<Int32>(0) << kEndMark;
        publishResult(request);
    }
}

void DBSystemImplWorker::runQuery(Statement& statement, const Request& request)
{
    std::unique_ptr<ResultSet, Releaser> resultSet(statement.executeQuery());
    if (!resultSet) {
        logDatabaseText(mLogger, statement.getError());
        if (isLinkError(statement.getErrNo())) {
            mLinkUp = false;
        }
        answerFailure(request);
        return;
    }
    // The result ring's lock is held from here until the record is whole.
    if (!beginResult(request, 1)) {
        return;
    }
    bool complete = true;
    while (resultSet) {
        // A set that cannot be bound (a column type the getters do not read)
        // is left out; the caller knows the shape of what it asked for.
        if (resultSet->bindResult() && !writeResultSet(*resultSet, request.mStatementID)) {
            complete = false;
        }
        resultSet.reset();
        resultSet.reset(statement.hasMoreResultSet());
    }
    // A statement that fails after its first results (a procedure that
    // signals an error) has not succeeded, whatever it sent before.
    if (statement.getErrNo() != 0 || !complete) {
        mResults.cancelPack();
        if (statement.getErrNo() != 0) {
            logDatabaseText(mLogger, statement.getError());
        }
        if (isLinkError(statement.getErrNo())) {
            mLinkUp = false;
        }
        answerFailure(request);
        return;
    }
    mResults << kEndMark;
    publishResult(request);
}

bool DBSystemImplWorker::writeResultSet(ResultSet& resultSet, Int32 statementID)
{
    if (!resultSet.hasResult()) {
        mResults << static_cast<Int32>(0);
        return true;
    }
    const Int32 rows = resultSet.getRowNum();
    mResults << rows;
    Int32 written = 0;
    do {
        writeRow(resultSet);
        ++written;
    } while (written < rows && resultSet.hasMoreRow());
    if (written != rows) {
        mLogger.error(kRowsUnread, statementID, written, rows);
        return false;
    }
    return true;
}

void DBSystemImplWorker::writeRow(ResultSet& resultSet)
{
    char* cell = mCellBuffer.get();
    const Int32 columns = resultSet.getFieldNum();
    for (Int32 col = 0; col < columns; ++col) {
        switch (resultSet.getFieldType(col)) {
        case RT_Integer:
            mResults << resultSet.getInteger(col, 0);
            break;
        case RT_BigInteger:
            mResults << resultSet.getBigInteger(col, 0);
            break;
        case RT_Float:
            mResults << resultSet.getFloat(col, 0.0f);
            break;
        case RT_String:
            // A NULL value leaves the buffer untouched: it reads as the empty text.
            cell[0] = '\0';
            resultSet.getString(col, cell, DBSystemImpl::kCellBufferSize);
            mResults.packString(cell);
            break;
        case RT_Blob:
            mResults.packBlob(cell, static_cast<UInt32>(resultSet.getBlob(col, cell, DBSystemImpl::kCellBufferSize)));
            break;
        default:
            // Bound sets hold only the types above.
            break;
        }
    }
}

bool DBSystemImplWorker::beginResult(const Request& request, Int32 isOk)
{
    // The result ring grows as needed and no record is ever left broken in
    // it (cancelPack), so this fails only when the ring cannot grow at all.
    if (!mResults.startPack(0)) {
        mLogger.error(kResultLost, request.mStatementID);
        return false;
    }
    mResults << request.mStatementID << request.mCustomParam << request.mCallback << isOk;
    return true;
}

void DBSystemImplWorker::publishResult(const Request& request)
{
    if (!mResults.isError()) {
        mResults.stopPack();
        return;
    }
    // The ring could not grow to hold the record; the caller still gets its
    // one answer.
    mResults.cancelPack();
    mLogger.error(kResultTooLarge, request.mStatementID);
    answerFailure(request);
}

void DBSystemImplWorker::answerFailure(const Request& request)
{
    if (!beginResult(request, 0)) {
        return;
    }
    if (mResults.isError()) {
        mResults.cancelPack();
        mLogger.error(kResultLost, request.mStatementID);
        return;
    }
    mResults.stopPack();
}

}  // namespace DB
}  // namespace Engine
