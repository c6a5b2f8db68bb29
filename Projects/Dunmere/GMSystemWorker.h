#ifndef DUNMERE_GMSYSTEMWORKER_H
#define DUNMERE_GMSYSTEMWORKER_H

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ConsoleLogger.h"
#include "DBSystem.h"
#include "DunmereConfig.h"
#include "GMDefine.h"
#include "Mutex.h"
#include "Thread.h"
#include "ThreadSafety.h"
#include "Timer.h"
#include "Types.h"

class GMSystem;
class GMSystemHandler;

// The statements a worker runs on the GM log database.
enum GMStatementType {
    GMST_SaveReuqest = 0,
    GMST_FinishRequest = 1,
};

// One GM worker thread: records each new request in the GM log database
// (saveRequest), runs the request's handler when the recording is back, and
// records the final answers GMSystem decided outside the workers
// (finishRequest). It owns its database service (one database thread of its
// own) and its own handler instances, made on first use.
//
// The worker remembers the GM log link it is connected to and connects again
// whenever it has no service or the configured link differs from it; until
// it is connected it answers new requests 2004 and keeps trying, with a
// growing pause.
//
// Threads: GMSystem::startup and shutdown run on the main thread while the
// worker thread is not running; processCommandRequest comes from the HTTP I/O
// threads and the main thread, recordAnswer from the main thread, the TCP
// callback thread and the worker itself; everything else runs on the worker
// thread,
// the handlers and database callbacks included. Each list mutex is held only
// for a push or a pop; neither is held while calling out.
class GMSystemWorker : public Engine::Thread {
public:
    GMSystemWorker();
    ~GMSystemWorker() override;

    GMSystemWorker(const GMSystemWorker&) = delete;
    GMSystemWorker& operator=(const GMSystemWorker&) = delete;

    // Main thread, before start(). Connects to the GM log database.
    bool startup(const DunmereConfig* config, GMSystem* target);
    // Worker thread (or main thread before start). Starts a new database
    // service on the configured GM log link and registers the statements.
    bool connectToDB();

    // Main thread, after stop(). Destroys the handlers and the database service.
    void shutdown();

    void run() override;

    // Queues a request, already in GMSystem's table, for recording.
    void processCommandRequest(const std::string& serialID) EXCLUDES(mMutexRequestsSaving);
    // Queues the record of an answer already sent (finishRequest).
    void recordAnswer(const std::string& serialID, GMResult result) EXCLUDES(mMutexRequestsFinishing);

    // Worker thread. The worker's handler of the action, made on first use;
    // null when no handler is registered for it.
    GMSystemHandler* getHandler(GMAction action);

    // Database callbacks, on the worker thread inside the service's update().
    static void onRequestSaved(bool isOk, Engine::UInt64 customParam, Engine::Int32 statementID,
                               Engine::DB::DBPacket& result);
    static void onRequestFinished(bool isOk, Engine::UInt64 customParam, Engine::Int32 statementID,
                                  Engine::DB::DBPacket& result);
    // The second recording of a request whose first one failed (see
    // mRepairs): only counted back, its row is what matters.
    static void onRecordingRepeated(bool isOk, Engine::UInt64 customParam, Engine::Int32 statementID,
                                    Engine::DB::DBPacket& result);

private:
    struct Finishing {
        std::string mSerialID;
        GMResult mResult;
    };
    // What saveRequest is given for one request.
    struct Recording {
        std::string mSerialID;
        Engine::Int32 mOperatorID = 0;
        GMAction mAction = GMA_Unkown;
        std::string mRequestData;
    };

    // Connects when the worker has no service or the configured GM log link
    // is not the one it is connected to (a link, not a reload's change flag,
    // decides: a worker busy through a reload would miss the flag). False
    // while it has no service.
    bool followConfig();
    bool connectToDB(const DunmereConfig::DBlinkinfo& link);
    void recordRequests();
    void finishRequests();
    // Queues saveRequest again, then finishRequest with GMR_DBError, for each
    // request whose recording failed: see mRepairs.
    void repairRecords();
    bool queueRecording(const Recording& recording, Engine::DB::DBSystemCallback callback);
    void handleSaved(bool isOk, Engine::DB::DBPacket& result);
    // Requests whose recording the old service still held are answered as a
    // database failure: their results went with it.
    void dropInFlight();
    void wake();
    // Sleeps until new work arrives, or briefly while the database still owes
    // results, or at most 100 ms.
    void waitForWork();

    GMSystem* mDelegate;
    const DunmereConfig* mConfig;
    Engine::UInt64 mConfigFramestamp;
    std::map<GMAction, std::unique_ptr<GMSystemHandler>> mHandlers;
    std::unique_ptr<Engine::DB::DBSystem> mDBSystem;
    Engine::ConsoleLogger mLogger;
    Engine::Timer mTimer;
    Engine::Mutex mMutexRequestsSaving;
    std::deque<std::string> mRequestsSaving GUARDED_BY(mMutexRequestsSaving);
    Engine::Mutex mMutexRequestsFinishing;
    std::deque<Finishing> mRequestsFinishing GUARDED_BY(mMutexRequestsFinishing);
    // Worker thread only: the recordings that are with the database, in the
    // order their results come back, and finishing records and repeated
    // recordings not yet back.
    std::deque<Recording> mSavingInFlight;
    Engine::Int32 mFinishingInFlight;
    // Worker thread only: requests answered 2004 because their recording
    // failed. A statement that failed on a lost or stalled link may still
    // run in the database later (its session goes on after the link is
    // gone) and leave a row whose Result says -1. Each is recorded again on
    // the same service, which keeps the statements until the link is back;
    // the second saveRequest ends only once a row of the serial ID exists
    // (its own, or a duplicate-key failure behind the first one, GMRecord's
    // SerialID being unique), so the finishRequest behind it always finds the
    // row and sets the code the caller got.
    std::deque<Recording> mRepairs;
    // The link mDBSystem is connected to.
    DunmereConfig::DBlinkinfo mLinkInUse;
    // Pause before the next attempt to reach the GM log link, and when
    // (monotonic milliseconds) that attempt is due.
    Engine::UInt64 mReconnectDelayMs;
    Engine::UInt64 mReconnectDueMs;
    std::mutex mWakeMutex;
    std::condition_variable mWakeCondition;
    bool mWakePending;
};

#endif
