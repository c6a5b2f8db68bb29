#ifndef DUNMERE_GMSYSTEM_H
#define DUNMERE_GMSYSTEM_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "GMDefine.h"
#include "Mutex.h"
#include "ThreadSafety.h"
#include "Types.h"

namespace Engine {
namespace HTTP {
class HttpRequest;
}
}  // namespace Engine
namespace Json {
class Value;
}

class DunmereConfig;
class GMSystemWorker;

// The road of a GM request: intake and signature check on an HTTP I/O
// thread, a serial ID, the open-request table, the workers that record and
// handle requests in turn, the queue of commands for game servers and the
// answers that come back from them.
//
// Every request is answered exactly once: finding, answering and removing a
// request happen under one hold of mMutexGMRequests, a second answer for the
// same serial ID is dropped, and nothing reads a request after it has been
// answered. A request is never left unanswered: when its game server
// disconnects, its command cannot be sent, or no answer came within
// kAnswerTimeoutMs, it is answered GMR_NoServer; when its recording fails
// or does not come back in that time, GMR_DBError.
//
// A final answer decided outside the workers (a game server's answer, a
// disconnect, the expiry) goes to the caller at once, on the deciding
// thread; only its record (finishRequest) is handed to a worker. A worker
// busy in a long statement thus delays records, never answers. That holds for
// a request whose own handler is running too: the caller is answered and the
// request leaves the table, while the handler keeps its share of the request
// until endHandling; the handler's outcome is then recorded, never sent.
//
// Threads: HTTP I/O threads (processCommandRequest), the main thread
// (processCommandResponse, hasDataToGS, noteCommandSent, expireRequests,
// registServerInfo), the TCP service's callback thread (onClientClosed,
// registServerInfo), the GM workers and their handlers (the rest).
// Lock order: the application's client-table mutex, then a worker's list
// mutex, then mMutexGMRequests, then a request's mAnswerMutex; mMutexGMData and mMutexServerInfo are taken
// alone; the configuration's lock is taken alone.
class GMSystem {
public:
    static const Engine::UInt64 kAnswerTimeoutMs = 60 * 1000;
    // processCommandResponse's client for answers the main loop makes itself.
    static const Engine::Int32 kNoClient = -1;

    GMSystem();
    ~GMSystem();

    GMSystem(const GMSystem&) = delete;
    GMSystem& operator=(const GMSystem&) = delete;

    // Main thread. Starts the configured number of workers, each connected to
    // the GM log database. False (with an error line) when none is
    // configured or one cannot start.
    bool startup(const DunmereConfig* config);
    // Main thread. Stops and destroys the workers and releases the
    // connections of requests still open. Safe to call twice.
    void shutdown();
    const DunmereConfig* getConfig() const { return mConfig; }

    // HTTP I/O thread. Takes ownership of `connection` at once.
    void processCommandRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request);
    // Main thread (a game server's answer, or GMR_NoServer from the main loop
    // with kNoClient) and the TCP callback thread. An answer from a game
    // server is taken only from `clientID`, the connection its command was
    // sent to, and only once. Answers the caller at once and queues the
    // record on the next worker in turn (on the handler's worker when it
    // returns, if the request's handler is still running).
    void processCommandResponse(const char* serialID, GMResult result, const char* jsonData,
                                Engine::Int32 clientID = kNoClient) EXCLUDES(mMutexGMRequests);
    // Worker thread. Answers the request with `result` and `jsonData` and
    // removes it; nothing when it is no longer open.
    void finishRequest(const char* serialID, GMResult result, const char* jsonData) EXCLUDES(mMutexGMRequests);

    // Worker threads (handlers). Queues a copy of a command.
    void addDataToGS(GMData& gmData) EXCLUDES(mMutexGMData);
    // Main thread. Takes the oldest queued command; false when none.
    bool hasDataToGS(GMData& gmData) EXCLUDES(mMutexGMData);

    // Any thread. The reply body for a code and its data text.
    static std::string buildResponse(GMResult result, const char* jsonData);

    // Main thread (flag true, at a login) and the TCP callback thread (flag
    // false, at a disconnect). A listed server keeps its first name.
    void registServerInfo(Engine::Int32 serverid, const std::string& servername, bool flag) EXCLUDES(mMutexServerInfo);
    // Worker threads (handlers). A snapshot of the logged-in game servers.
    bool getServerInfo(std::map<Engine::Int32, std::string>& serverinfo) EXCLUDES(mMutexServerInfo);

    // Main thread, client-table mutex held: the command of `serialID` went to
    // connection `clientID`. False when the request is no longer open.
    bool noteCommandSent(const std::string& serialID, Engine::Int32 clientID) EXCLUDES(mMutexGMRequests);
    // TCP callback thread, client-table mutex held: answers GMR_NoServer for
    // every command that went to `clientID` and is still unanswered.
    void onClientClosed(Engine::Int32 clientID) EXCLUDES(mMutexGMRequests);
    // Main thread: answers requests open longer than the answer time-out
    // (kAnswerTimeoutMs), their handler running or not: GMR_DBError when
    // their recording never came back, GMR_NoServer when it did (their game
    // server, or their own handler, did not answer in time).
    void expireRequests() EXCLUDES(mMutexGMRequests);
    // Tests: a shorter answer time-out than kAnswerTimeoutMs.
    void setAnswerTimeoutMs(Engine::UInt64 ms) { mAnswerTimeoutMs = ms; }

    // Worker thread. Runs `visit` on the open request under the table lock;
    // false when it is no longer open.
    bool withRequest(const std::string& serialID, const std::function<void(GMRequest&)>& visit)
        EXCLUDES(mMutexGMRequests);
    // Worker thread, around a handler's handle(): marks the request as being
    // handled and returns the worker's share of it; null when it is no
    // longer open (an answered request is never handled). The request stays
    // alive while the worker holds it, even once it is answered and out of
    // the table.
    std::shared_ptr<GMRequest> beginHandling(const std::string& serialID) EXCLUDES(mMutexGMRequests);
    // Worker thread, after handle() returned `handled`. A request the handler
    // failed is answered with its mResult and "{}"; one that is answered
    // leaves the table. True when a record (finishRequest) of `recordResult`
    // is due: the request was answered while its handler ran, and the record
    // says how the handler ended (the code it answered or failed with), or,
    // when it only queued a command, the answer the caller got.
    bool endHandling(const std::shared_ptr<GMRequest>& request, bool handled, GMResult& recordResult)
        EXCLUDES(mMutexGMRequests);

    // Tests: the number of open requests.
    size_t getOpenRequestCount() EXCLUDES(mMutexGMRequests);

private:
    // Parses a request text that must be a JSON object. Text that is not
    // JSON is answered GMR_RequestError; JSON that is not an object is left
    // unanswered. False in both cases, with the error line.
    bool parseObject(const std::string& text, Json::Value& value, Engine::HTTP::HttpConnection* connection);
    // The next worker in turn, advanced atomically by the HTTP threads and
    // the main thread alike.
    GMSystemWorker* nextWorker();
    // Writes the answer when the request still holds its connection; takes
    // the request's mAnswerMutex.
    static void answer(GMRequest& request, GMResult result, const std::string& jsonData);
    // Table lock held: answers the request at `it` now with `result` and
    // `jsonData` (unless its handler answered first) and takes it out of the
    // table. Returns whether the caller queues the answer's record now: true
    // when the request was recorded by saveRequest and no handler is running
    // on it. While its handler runs, the record is left to endHandling, which
    // queues it on the handler's worker once the handler's outcome is known.
    bool answerAndRemove(std::map<std::string, std::shared_ptr<GMRequest>>::iterator it, GMResult result,
                         const std::string& jsonData) REQUIRES(mMutexGMRequests);
    // Without the table lock: hands the records of decided answers to the
    // workers in turn.
    void queueRecords(const std::vector<std::string>& serialIDs, GMResult result);

    std::vector<std::unique_ptr<GMSystemWorker>> mWorkers;
    Engine::Int32 mMaxWorker;
    std::atomic<Engine::Int32> mCurWorker;
    Engine::Mutex mMutexGMRequests;
    std::map<std::string, std::shared_ptr<GMRequest>> mGMRequests GUARDED_BY(mMutexGMRequests);
    Engine::Mutex mMutexGMData;
    std::deque<GMData> mGMData GUARDED_BY(mMutexGMData);
    Engine::Mutex mMutexServerInfo;
    std::map<Engine::Int32, std::string> mServerInfo GUARDED_BY(mMutexServerInfo);
    Engine::ConsoleLogger mLogger;
    const DunmereConfig* mConfig;
    std::atomic<Engine::UInt64> mAnswerTimeoutMs;
};

// Worker thread (handlers). Answers the request at once with the code, its
// text and `errData`, and lets go of the connection; nothing is sent when the
// request was answered already (the answer time-out may have answered it
// while the handler ran). Takes only the request's mAnswerMutex: the worker
// takes the request out of the table once the handler has returned.
void sendToWeb(GMRequest* request, GMResult errorCode, const std::string& errData);

// Replaces every occurrence of old_value, searching again from the start
// after each replacement; returns str.
std::string& replace_all(std::string& str, const std::string& old_value, const std::string& new_value);

#endif
