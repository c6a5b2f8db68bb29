#ifndef ENGINE_DB_DBSYSTEMIMPLWORKER_H
#define ENGINE_DB_DBSYSTEMIMPLWORKER_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "DBSystem.h"
#include "Database.h"
#include "Mutex.h"
#include "Thread.h"
#include "Timer.h"

namespace Engine {
namespace DB {

// Type code of a request parameter, written before its value.
enum DBParamType {
    DPT_Integer = 1,
    DPT_BigInteger = 2,
    DPT_Float = 3,
    DPT_String = 4,
    DPT_Blob = 5,
};

// One worker of the database service: a thread with a connection of its own
// that runs the requests of its request ring in order and writes each result
// whole into the service's shared result ring.
//
// Threads: the constructor, connect(), start() and quit() run on the
// service owner's thread; registerStatement on the owner's thread while the
// worker runs; knowsStatement, requestRing, onQueued and onQueueFailed on the
// thread that writes a request (holding the service's request lock); run() on
// the worker's own thread, which alone uses the connection after start().
// Locks: mStatementsMutex and mWakeMutex are each taken alone, inside the
// service's request lock when a request is written.
class DBSystemImplWorker : public Thread {
public:
    DBSystemImplWorker(DBPacket& results, const char* hostname, const char* username, const char* password,
                       const char* database, Int32 hostport, Int32 paramBufferSize, Int32 readTimeout,
                       Int32 writeTimeout);
    // Ends the thread (quit()) while the members are alive.
    ~DBSystemImplWorker() override;

    DBSystemImplWorker(const DBSystemImplWorker&) = delete;
    DBSystemImplWorker& operator=(const DBSystemImplWorker&) = delete;

    // First connection, before start(); logs the failure.
    bool connect();

    // False when the ID is known already (the first text stays).
    bool registerStatement(Int32 statementID, bool hasResult, const char* sqlString) EXCLUDES(mStatementsMutex);
    // Logs a refused ID.
    bool knowsStatement(Int32 statementID) EXCLUDES(mStatementsMutex);

    DBPacket& requestRing() { return *mParamBuffer; }
    // A request is about to be published (counted before the worker can see
    // it) or could not be (counted back); onPublished wakes the worker.
    void onQueued() { ++mQueryNum; }
    void onQueueFailed() { --mQueryNum; }
    void onPublished() EXCLUDES(mWakeMutex);

    // Requests queued and not yet processed.
    Int32 queryNum() const { return mQueryNum.load(); }

    // Sets the quit flag, waits for the thread body to end, stops the thread.
    void quit() EXCLUDES(mWakeMutex);

    void run() override;

private:
    struct StatementInfo {
        std::string mSqlString;
        bool mHasResult;
    };

    // One parameter as the caller wrote it.
    struct Param {
        Int32 mType = 0;
        Int32 mInteger = 0;
        Int64 mBigInteger = 0;
        float mFloat = 0.0f;
        std::string mBytes;
    };

    // A request taken out of the ring. It stays here, unanswered, while the
    // link that should run it is down.
    struct Request {
        Int32 mStatementID = 0;
        UInt64 mCustomParam = 0;
        DBSystemCallback mCallback = nullptr;
        std::vector<Param> mParams;
        bool mWellFormed = true;
    };

    enum Outcome {
        O_Answered,  // a result (success or failure) went to the result ring
        O_LinkLost,  // the link was found gone before the statement ran
    };

    // Worker thread.
    bool serveRequests();
    void reconnect();
    void waitForWork() EXCLUDES(mWakeMutex);
    std::unique_ptr<Request> takeRequest();
    bool readParam(Param& param);
    Outcome process(const Request& request);
    bool addParams(Statement& statement, const Request& request);
    void runQuery(Statement& statement, const Request& request);
    void runExecute(Statement& statement, const Request& request);
    // False when fewer rows could be read than the set announced.
    bool writeResultSet(ResultSet& resultSet, Int32 statementID);
    void writeRow(ResultSet& resultSet);
    // Opens the request's result record, holding the result ring's lock until
    // publishResult or cancelPack; false (logged) when it cannot be opened.
    bool beginResult(const Request& request, Int32 isOk);
    void publishResult(const Request& request);
    void answerFailure(const Request& request);
    bool lookupStatement(Int32 statementID, StatementInfo& info) EXCLUDES(mStatementsMutex);
    bool isLinkLost();

    DBPacket& mResults;
    std::unique_ptr<DBPacket> mParamBuffer;
    std::string mHostname;
    std::string mUsername;
    std::string mPassword;
    std::string mDatabase;
    Int32 mHostport;
    Int32 mReadTimeout;
    Int32 mWriteTimeout;

    std::atomic<Int32> mQueryNum;
    std::atomic<bool> mNeedQuit;

    Mutex mStatementsMutex;
    std::map<Int32, StatementInfo> mStatements GUARDED_BY(mStatementsMutex);

    // Wakes the worker when a request is published, so it need not wait out
    // its pause.
    Mutex mWakeMutex;
    bool mHasWork GUARDED_BY(mWakeMutex);
    std::condition_variable_any mWake;

    // Worker thread only (the owner's thread before start()).
    std::unique_ptr<Database, Releaser> mDB;
    bool mLinkUp;
    std::unique_ptr<Request> mKept;
    // Receives reads that wrap the request ring's end: grown to the frame
    // being read, so it always holds the largest value of that frame.
    std::vector<char> mWrapBuffer;
    // One result cell at a time.
    std::unique_ptr<char[]> mCellBuffer;

    ConsoleLogger mLogger;
    Timer mTimer;
};

}  // namespace DB
}  // namespace Engine

#endif
