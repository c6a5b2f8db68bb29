/*
 * Runs one GM worker: other threads push serial IDs to record and answers to record onto two
 * locked lists and wake the worker. Its loop turns them into saveRequest and finishRequest calls
 * on its own database service. A saved recording comes back through a static callback with the
 * worker as its parameter; that callback starts the request's handler, and the handler's outcome
 * goes to GMSystem::endHandling. The in-flight list, the repair list and the finishing counter are
 * touched without locks, so only by the worker's own thread. A changed database link in the
 * configuration leads to a reconnect with a growing delay.
 */
#include "GMSystemWorker.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "DunmereConfig.h"
#include "GMSystem.h"
#include "GMSystemHandler.h"
#include "ConsoleLogger.h"
#include "ScopedLock.h"
#include "MonotonicClock.h"

using Engine::Int32;
using Engine::monotonicMs;
using Engine::UInt64;

namespace {

// The data text of every answer this worker decides itself.
const char* const kEmptyData = "{}";
const char* const kSaveRequestSql = "call saveRequest(?, ?, ?, ?);";
const char* const kFinishRequestSql = "call finishRequest(?, ?);";
// One database thread runs the statements in the order they were queued; handleSaved relies on
// that to pair each result with its recording.
const Int32 kDBThreads = 1;
// Parameter buffer 1 MiB, result buffer 100 MiB.
const Int32 kParamBufferSize = 1048576;
const Int32 kResultBufferSize = 104857600;
const UInt64 kIdleWaitMs = 100;
// While the database owes results, they are looked for this often.
const UInt64 kResultPollMs = 1;
// Retry delays after failed reconnects run 100, 200, 400, 800, 1600, 3200 ms, then stay at 5000
// ms.
const UInt64 kFirstReconnectDelayMs = 100;
const UInt64 kMaxReconnectDelayMs = 5000;

}  // namespace

GMSystemWorker::GMSystemWorker()
    : mDelegate(nullptr), mConfig(nullptr), mConfigFramestamp(0), mLogger("GMSystemWorker"), mFinishingInFlight(0),
      mReconnectDelayMs(kFirstReconnectDelayMs), mReconnectDueMs(0), mWakePending(false)
{}

GMSystemWorker::~GMSystemWorker()
{
    // The thread is stopped first, so the loop cannot touch the database service while shutdown
    // destroys it.
    stop();
    shutdown();
}

bool GMSystemWorker::startup(const DunmereConfig* config, GMSystem* target)
{
    // The stamp seen at startup; followConfig compares later stamps with it to notice a reloaded
    // configuration.
    mConfigFramestamp = config->getFramestamp();
    mDelegate = target;
    mConfig = config;
    return connectToDB();
}

bool GMSystemWorker::connectToDB()
{
    DunmereConfig::DBlinkinfo link;
    mConfig->getGMDBLinkinfo(link);
    return connectToDB(link);
}

bool GMSystemWorker::connectToDB(const DunmereConfig::DBlinkinfo& link)
{
    // mDBSystem is replaced only when the new service starts, and mLinkInUse keeps the link that
    // followConfig compares against.
    std::unique_ptr<Engine::DB::DBSystem> service(new Engine::DB::DBSystem());
    if (!service->startup(kDBThreads, link.hostname.c_str(), link.username.c_str(), link.password.c_str(),
                          link.database.c_str(), link.hostport, kParamBufferSize, kResultBufferSize)) {
        mLogger.error("Connecting to database failed.");
        return false;
    }
    service->registerStatement(GMST_SaveReuqest, true, kSaveRequestSql);
    service->registerStatement(GMST_FinishRequest, false, kFinishRequestSql);
    mDBSystem = std::move(service);
    mLinkInUse = link;
    return true;
}

void GMSystemWorker::shutdown()
{
    // The handlers go first; the service is shut down and discarded next, and only then are the
    // recordings still owed answered GMR_DBError.
    mHandlers.clear();
    if (mDBSystem) {
        mDBSystem->shutdown();
        mDBSystem.reset();
    }
    dropInFlight();
}

void GMSystemWorker::processCommandRequest(const std::string& serialID)
{
    {
        Engine::ScopedLock lock(mMutexRequestsSaving);
        // Called from other threads; wake() cuts the worker's wait short.
        mRequestsSaving.push_back(serialID);
    }
    wake();
}

void GMSystemWorker::recordAnswer(const std::string& serialID, GMResult result)
{
    {
        Engine::ScopedLock lock(mMutexRequestsFinishing);
        mRequestsFinishing.push_back(Finishing{serialID, result});
    }
    wake();
}

GMSystemHandler* GMSystemWorker::getHandler(GMAction action)
{
    auto it = mHandlers.find(action);
    if (it != mHandlers.end()) {
        return it->second.get();
    }
    GMSystemHandler* handler = GMSystemHandlerFactory::getInstance().create(action);
    if (handler == nullptr) {
        return nullptr;
    }
    // Each handler is made once per worker and kept for later requests of the same action.
    mHandlers[action].reset(handler);
    return handler;
}

void GMSystemWorker::run()
{
    while (!isStop()) {
        if (followConfig()) {
            // Each pass runs the service's update, queues new recordings, queues answer records,
            // re-queues failed recordings, then waits.
            mDBSystem->update();
            recordRequests();
            finishRequests();
            repairRecords();
            waitForWork();
        } else {
            // Without a service new requests are answered 2004 at once and
            // records of answers are dropped with an error line.
            recordRequests();
            finishRequests();
            mTimer.sleep(kIdleWaitMs);
        }
    }
}

// Example: same stamp and a live service return true at once; a newer stamp with an unchanged link
// only takes the stamp; a changed link, or no service once the retry delay has passed, leads to a
// reconnect.
bool GMSystemWorker::followConfig()
{
    const UInt64 stamp = mConfig->getFramestamp();
    if (mDBSystem && mConfigFramestamp >= stamp) {
        return true;
    }
    DunmereConfig::DBlinkinfo link;
    mConfig->getGMDBLinkinfo(link);
    if (mDBSystem && link == mLinkInUse) {
        mConfigFramestamp = stamp;
        return true;
    }
    const UInt64 now = monotonicMs();
    // The delay holds back only a worker that has no service; a live service on a changed link is
    // replaced at once.
    if (!mDBSystem && now < mReconnectDueMs) {
        return false;
    }
    mLogger.log("Reconnect to GMLogDB...");
    if (mDBSystem) {
        mDBSystem->shutdown();
        mDBSystem.reset();
        // Results owed by the old service will never come, so its recordings are answered now.
        dropInFlight();
    }
    if (!connectToDB(link)) {
        mLogger.error("Reconnect to GMLogDB failed. Reload config failed. Retry later...");
        mReconnectDueMs = monotonicMs() + mReconnectDelayMs;
        // The next attempt waits the current delay, and the delay doubles for the attempt after,
        // up to kMaxReconnectDelayMs.
        mReconnectDelayMs = std::min(mReconnectDelayMs * 2, kMaxReconnectDelayMs);
        return false;
    }
    mLogger.log("Reconnect to GMLogDB succeed.");
    mReconnectDelayMs = kFirstReconnectDelayMs;
    mConfigFramestamp = stamp;
    return true;
}

void GMSystemWorker::dropInFlight()
{
    // mDelegate is null before startup, so nothing is answered then.
    for (const Recording& recording : mSavingInFlight) {
        if (mDelegate != nullptr) {
            mDelegate->finishRequest(recording.mSerialID.c_str(), GMR_DBError, kEmptyData);
        }
    }
    mSavingInFlight.clear();
    mFinishingInFlight = 0;
    // Repairs belong to the link whose statements failed: a new service may
    // be on another database.
    mRepairs.clear();
}

void GMSystemWorker::recordRequests()
{
    for (;;) {
        std::string serialID;
        {
            Engine::ScopedLock lock(mMutexRequestsSaving);
            if (mRequestsSaving.empty()) {
                return;
            }
            serialID = std::move(mRequestsSaving.front());
            mRequestsSaving.pop_front();
        }
        Recording recording;
        recording.mSerialID = serialID;
        // The request's fields are copied under the table lock; a request that is no longer open
        // has been answered and is not recorded.
        bool open = mDelegate->withRequest(serialID, [&](GMRequest& request) {
            recording.mOperatorID = request.mOperatorID;
            recording.mAction = request.mAction;
            recording.mRequestData = request.mRequestData;
        });
        if (!open) {
            continue;
        }
        if (queueRecording(recording, &GMSystemWorker::onRequestSaved)) {
            mSavingInFlight.push_back(std::move(recording));
        } else {
            // A recording that cannot be queued is answered GMR_DBError at once.
            mDelegate->finishRequest(serialID.c_str(), GMR_DBError, kEmptyData);
        }
    }
}

bool GMSystemWorker::queueRecording(const Recording& recording, Engine::DB::DBSystemCallback callback)
{
    // The worker's own address travels as the custom parameter and is cast back in the static
    // callbacks.
    bool queued = mDBSystem && mDBSystem->beginQuery(GMST_SaveReuqest, reinterpret_cast<UInt64>(this), callback, -1);
    if (queued) {
        mDBSystem->addParamString(recording.mSerialID.c_str());
        mDBSystem->addParamInteger(recording.mOperatorID);
        mDBSystem->addParamInteger(static_cast<Int32>(recording.mAction));
        mDBSystem->addParamString(recording.mRequestData.c_str());
        queued = mDBSystem->endQuery();
    }
    return queued;
}

// A failed recording is sent again, and a GMR_DBError record is queued behind it, so the row that
// is finally written says how the request was answered.
void GMSystemWorker::repairRecords()
{
    while (!mRepairs.empty()) {
        const Recording& recording = mRepairs.front();
        if (!queueRecording(recording, &GMSystemWorker::onRecordingRepeated)) {
            mLogger.error("Finishing request failed.");
        } else {
            // The repeated recording counts as owed, so waitForWork keeps polling every
            // kResultPollMs until it returns.
            ++mFinishingInFlight;
            // Behind the second recording on the same service: it runs once
            // that recording has ended, whichever way.
            recordAnswer(recording.mSerialID, GMR_DBError);
        }
        mRepairs.pop_front();
    }
    // Queues the GMR_DBError records just added without waiting for the next pass.
    finishRequests();
}

void GMSystemWorker::finishRequests()
{
    for (;;) {
        Finishing entry;
        {
            Engine::ScopedLock lock(mMutexRequestsFinishing);
            if (mRequestsFinishing.empty()) {
                return;
            }
            entry = std::move(mRequestsFinishing.front());
            mRequestsFinishing.pop_front();
        }
        bool queued = mDBSystem && mDBSystem->beginQuery(GMST_FinishRequest, reinterpret_cast<UInt64>(this),
                                                         &GMSystemWorker::onRequestFinished, -1);
        if (queued) {
            mDBSystem->addParamString(entry.mSerialID.c_str());
            mDBSystem->addParamInteger(static_cast<Int32>(entry.mResult));
            queued = mDBSystem->endQuery();
        }
        if (queued) {
            ++mFinishingInFlight;
        } else {
            // The answer has already gone out; only its record is lost.
            mLogger.error("Finishing request failed.");
        }
    }
}

void GMSystemWorker::onRequestSaved(bool isOk, UInt64 customParam, Int32, Engine::DB::DBPacket& result)
{
    reinterpret_cast<GMSystemWorker*>(customParam)->handleSaved(isOk, result);
}

void GMSystemWorker::onRecordingRepeated(bool, UInt64 customParam, Int32, Engine::DB::DBPacket&)
{
    GMSystemWorker* worker = reinterpret_cast<GMSystemWorker*>(customParam);
    // The counter is set to zero when the service is dropped, so a late result must not take it
    // below zero.
    if (worker->mFinishingInFlight > 0) {
        --worker->mFinishingInFlight;
    }
}

void GMSystemWorker::onRequestFinished(bool, UInt64 customParam, Int32, Engine::DB::DBPacket&)
{
    GMSystemWorker* worker = reinterpret_cast<GMSystemWorker*>(customParam);
    if (worker->mFinishingInFlight > 0) {
        --worker->mFinishingInFlight;
    }
}

void GMSystemWorker::handleSaved(bool isOk, Engine::DB::DBPacket& result)
{
    // The database thread runs this worker's statements in order, so results
    // come back in the order the recordings were queued.
    Recording recording;
    // With nothing in flight, the expected serial ID stays empty and no repair is queued.
    if (!mSavingInFlight.empty()) {
        recording = std::move(mSavingInFlight.front());
        mSavingInFlight.pop_front();
    }
    const std::string& expected = recording.mSerialID;
    if (!isOk) {
        mLogger.error("Recording request %s failed.", expected.c_str());
        mDelegate->finishRequest(expected.c_str(), GMR_DBError, kEmptyData);
        if (!expected.empty()) {
            mRepairs.push_back(recording);
        }
        return;
    }
    std::string serialID;
    Int32 rows = 0;
    // The result holds a row count, then the serial ID; the string's length includes its
    // terminating zero, so one is taken off.
    result >> rows;
    if (rows == 1) {
        Int32 length = 0;
        const char* text = result.readString(&length);
        if (text != nullptr && length > 0) {
            serialID.assign(text, static_cast<size_t>(length - 1));
        }
    }

    std::shared_ptr<GMRequest> request = serialID.empty() ? nullptr : mDelegate->beginHandling(serialID);
    // A recording that came back naming its own request, but for a request no longer open, means
    // the time-out answered it while it was with the database.
    if (request == nullptr && !serialID.empty() && serialID == expected) {
        // Answered while its recording was with the database (the answer
        // time-out): an answered request is never handled. It was answered
        // 2004, and its row, written only now, is set to say so.
        mLogger.error("Request %s was answered before its recording came back.", serialID.c_str());
        recordAnswer(serialID, GMR_DBError);
        return;
    }
    // A recording that names an unknown serial ID is answered GMR_NoSerialID, and its expected
    // request GMR_DBError, so neither is left open.
    if (request == nullptr) {
        mLogger.error("Unknown request %s.", Engine::logText(serialID).c_str());
        mDelegate->finishRequest(serialID.c_str(), GMR_NoSerialID, kEmptyData);
        if (serialID != expected) {
            // The recording did not name its request: it is answered as a
            // database failure rather than left open.
            mDelegate->finishRequest(expected.c_str(), GMR_DBError, kEmptyData);
        }
        return;
    }
    const GMAction action = request->mAction;
    GMSystemHandler* handler = getHandler(action);
    GMResult recordResult = GMR_Unknown;
    // With no handler, endHandling answers the request GMR_NoHandler as a failed one.
    if (handler == nullptr) {
        mLogger.error("Unknown handler %d.", static_cast<Int32>(action));
        request->mResult = GMR_NoHandler;
        if (mDelegate->endHandling(request, false, recordResult)) {
            recordAnswer(serialID, recordResult);
        }
        return;
    }
    bool handled = false;
    // A handler that throws counts as failed: handled stays false and the request is answered with
    // its mResult.
    try {
        handled = handler->handle(request.get(), mDelegate);
    } catch (const std::exception& e) {
        mLogger.error("Handle action %d threw: %s", static_cast<Int32>(action), Engine::logText(e.what()).c_str());
    }
    // The handler was the only writer of mResult, on this thread.
    const GMResult code = request->mResult;
    // A request answered while its handler ran had its record left to this
    // point: it is the only record of the request, on this worker's list.
    if (mDelegate->endHandling(request, handled, recordResult)) {
        recordAnswer(serialID, recordResult);
    }
    if (!handled) {
        mLogger.error("Handle action %d failed: %d.", static_cast<Int32>(action), static_cast<Int32>(code));
    }
}

void GMSystemWorker::wake()
{
    {
        // The flag keeps a wake that comes before waitForWork from being lost.
        std::lock_guard<std::mutex> lock(mWakeMutex);
        mWakePending = true;
    }
    mWakeCondition.notify_one();
}

void GMSystemWorker::waitForWork()
{
    // While results are owed, the worker wakes every millisecond to collect them; otherwise every
    // kIdleWaitMs.
    const bool owed = !mSavingInFlight.empty() || mFinishingInFlight > 0 || !mRepairs.empty();
    std::unique_lock<std::mutex> lock(mWakeMutex);
    mWakeCondition.wait_for(lock, std::chrono::milliseconds(owed ? kResultPollMs : kIdleWaitMs),
                            [this] { return mWakePending; });
    // Cleared after each wait, whether it ended by a wake or by the time-out.
    mWakePending = false;
}
