#ifndef CORVEX_PAYSYSTEMWORKER_H
#define CORVEX_PAYSYSTEMWORKER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "ConsoleLogger.h"
#include "HTTP/HttpConnection.h"
#include "LockedList.h"
#include "Mutex.h"
#include "OwnedHandle.h"
#include "PaySystem.h"
#include "PendingReplies.h"
#include "PayType.h"
#include "Thread.h"
#include "Timer.h"
#include "Types.h"

namespace Engine {
namespace DB {
class Database;
class Statement;
class ResultSet;
}  // namespace DB
}  // namespace Engine

class PaySystemHandler;

// One worker of a pay system: a thread that owns one payment-database
// connection and one channel handler, and serves six queues.
//
// Threads: startup on the main thread; genOrderSerial, pay,
// checkUnfinishedOrder and finishOrder on the main thread (client-table mutex
// held); genOrderSerialForWeb and handleHttpRequest on HTTP I/O threads; run
// and everything it calls (every database call) on the worker thread; the
// keeper thread of mReplies answers HTTP callers that waited too long.
//
// Locks: each queue has its own mutex, held only by the queue's own
// operations, to add or take an entry. mHandlerLock is taken before
// mUnhandledResultLock; no other two locks of the worker are held together.
// mWakeMutex is a leaf lock that only guards the wake-up flag; so is the
// lock inside mReplies, which mHandlerLock may be held around.
//
// A lost database link is re-opened with a growing pause; entries wait in
// their queues meanwhile, and the entry that met the loss is put back first.
// Each statement is prepared once per link and kept for the calls after; the
// kept ones are released when the link is lost (the next link prepares them
// again), and one whose call failed is released at once.
// A purchase record put back after its check keeps the check's outcome, so
// the store is asked once per record and only the storage runs again.
// A checked channel notification or a web order-serial request is answered
// within kNotificationWaitMs of its arrival whatever the database does: its
// connection waits in mReplies, whose keeper thread answers it with the
// failure form (the channel sends the payment again; an empty serial) when
// the worker has not by then, be the worker held by a stalled call, a
// reconnection or the entries before it. The worker then drops the entry
// without calling the database, unless a storage call for it was cut with
// its link: the server may have run that call, so the entry is stored (or
// found stored) on the next link and its payment goes to the main loop.
// A repeat that finds its payment stored and not yet acknowledged hands that
// payment to the main loop again. Each link to the payment database has read
// and write time-outs (ServerConfig.Database.LinkTimeoutSeconds, default
// kDefaultLinkTimeoutSeconds), so that a server that stops answering costs
// a call that long and then counts as a lost link. A delivery confirmation
// that fails for any reason stays first in its queue and is run again after
// the same growing pause, so that a delivered payment is never recorded as
// undelivered and offered again.
class PaySystemWorker : public Engine::Thread {
public:
    struct OperationGenOrderSerial {
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
        std::string mProductID;
    };

    struct OperationGenOrderSerialForWeb {
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
        std::string mProductID;
        // The caller's connection, waiting in mReplies: answered by the
        // worker, or with an empty serial once it has waited
        // kNotificationWaitMs.
        PendingReplies::Ticket mReply = 0;
    };

    struct OperationPay {
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
        std::string mOrderSerial;
        std::string mReceipt;
        Engine::Int32 mRetryCount = 0;
        // Set once the handler has checked the record. A check may cost the
        // player money (a balance payment), so an entry put back after a lost
        // database link keeps its outcome and only its storage runs again.
        bool mChecked = false;
        bool mCheckReturned = false;
        PaySystem::Result mCheckResult;
    };

    struct OperationCheckUnfinishedOrder {
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
    };

    // What became of a stored-procedure call.
    enum CallStatus {
        CS_Answered,  // the statement ran; its rows were read
        CS_Failed,    // prepare or execute failed for a reason of its own
        CS_LinkLost,  // the database link is gone; the work should wait for it
        CS_Retry,     // the work failed but must not be lost: kept queued and run again later
    };

    // How long a checked notification or a web order-serial request waits
    // for its answer before it is answered with the failure form.
    static constexpr Engine::UInt64 kNotificationWaitMs = 10 * 1000;
    // Read and write time-out of the payment-database links, in seconds,
    // unless cx.json sets ServerConfig.Database.LinkTimeoutSeconds: well
    // under kNotificationWaitMs, so that a call cut by it leaves the entry
    // time for a try on a new link. Stored procedures answer in
    // milliseconds; a call that takes this long is stalled.
    static constexpr Engine::Int32 kDefaultLinkTimeoutSeconds = 5;
    // First and longest pause between two reconnection attempts.
    static constexpr Engine::UInt64 kReconnectMinDelayMs = 200;
    static constexpr Engine::UInt64 kReconnectMaxDelayMs = 5 * 1000;
    // How often the first worker of a pay system runs its retry list.
    static constexpr Engine::UInt64 kRetryListPeriodMs = 1000;
    // Longest call text of the order-serial procedure.
    static constexpr size_t kMaxCallTextLength = 2047;

    PaySystemWorker();
    // Stops the thread, then answers (failure) and releases any channel
    // connection still waiting in a queue.
    ~PaySystemWorker() override;
    PaySystemWorker(const PaySystemWorker&) = delete;
    PaySystemWorker& operator=(const PaySystemWorker&) = delete;

    // Main thread, before the thread starts. `options` is the root object of
    // cx.json. Throws std::runtime_error for a configuration value of the
    // wrong type or a link time-out below 1 second. True when the database is
    // connected and a handler exists.
    bool startup(PaySystem* target, const char* handlerName, const Json::Value& options);
    // Makes this worker run its pay system's retry list about once a second.
    // Main thread, any time.
    void setRunsRetryList(bool runsRetryList) { mRunsRetryList = runsRetryList; }

    void run() override;

    // Main thread. Takes mOpGenOrderSerialLock, or mOrderSerialResultsLock of
    // the pay system when the handler makes no serials.
    void genOrderSerial(Engine::Int32 serverID, const char* account, const char* name, const char* productID);
    // HTTP I/O thread. Takes mOpGenOrderSerialForWebLock; the connection is
    // answered and released later by the worker thread.
    void genOrderSerialForWeb(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request);
    // Main thread (or the worker running the retry list). Takes mOpPayLock.
    void pay(Engine::Int32 serverID, const char* account, const char* name, const char* orderSerial,
             const char* receipt, Engine::Int32 retryCount);
    // Main thread. Takes mOpCheckUnfinishedOrderLock.
    void checkUnfinishedOrder(Engine::Int32 serverID, const char* account, const char* name);
    // Main thread. Takes mNeedSavePayResultLock.
    void finishOrder(const PaySystem::Result& result);

    // HTTP I/O thread: checks a channel notification under mHandlerLock. A
    // payment accepted as RT_Ok, or with a step still pending (a call to the
    // channel, an order serial to make), is queued (mUnhandledResultLock)
    // with both reply texts; the worker thread finishes it, stores it and
    // answers. Anything else is answered at once.
    void handleHttpRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request)
        EXCLUDES(mHandlerLock);
    // HTTP I/O thread: answers the channel with the handler's reply for
    // `success` and releases the connection.
    void handlePayResultFinished(PaySystem::Result* result, bool success) REQUIRES(mHandlerLock);

    // Worker thread: the stored-procedure steps. CS_Answered means the
    // procedure answered with at least one row (for handleResult: ran).
    CallStatus handleResult(PaySystem::Result* result);
    // `stored` tells whether the procedure stored the payment as new (and
    // filled the result's game-server fields from its answer); `refusals`
    // gets its other answers, for logRefusedStorage.
    CallStatus saveUnhandledPayResult(PaySystem::Result& result, bool* stored, std::vector<Engine::Int32>* refusals);
    CallStatus saveUnhandledPayResultForApp(PaySystem::Result& result);

    PayType getSystemType() const { return mSystemType; }

private:
    // A checked notification waiting to be finished and stored; the channel
    // is answered on its connection once it is (or cannot be).
    struct WaitingNotification {
        // mResult.mConnection stays null: the connection waits in mReplies.
        PaySystem::Result mResult;
        PendingReplies::Ticket mReply = 0;
        // Set when a call that may have stored the payment was cut with its
        // link (the server goes on with a call whose client is gone), or when
        // the look-up of a payment stored before was: the entry then runs
        // again on the next link whatever its channel was answered, so that a
        // payment that ends up stored reaches its game server.
        bool mMayBeStored = false;
    };

    // The thread, its queues and its link (PaySystemWorker.cpp). The thread
    // that runs run(): every database call and the link state below are its
    // alone.
    bool onOwnThread() const { return mOwner == std::this_thread::get_id(); }
    bool ensureLink();
    void onLinkLost();
    bool serveQueues();
    // Drops the queued entries whose caller has been answered already.
    void dropAnsweredHttpRequests();
    void waitForWork();
    void wake();

    // Order serials, delivery confirmations, unfinished orders
    // (PaySystemWorkerOrders.cpp).
    CallStatus runOrderSerialCall(Engine::Int32 serverID, const std::string& account, const std::string& name,
                                  const std::string& productID, std::string* orderSerial);
    CallStatus serveGenOrderSerial(const OperationGenOrderSerial& op);
    CallStatus serveGenOrderSerialForWeb(OperationGenOrderSerialForWeb& op);
    CallStatus serveConfirmation(PaySystem::Result& result);
    CallStatus serveCheckUnfinishedOrder(const OperationCheckUnfinishedOrder& op);

    // Purchase records (PaySystemWorkerPurchase.cpp).
    CallStatus servePay(OperationPay& op);
    CallStatus storeCheckedPurchase(const OperationPay& op);

    // Channel notifications, their storage and the push of stored payments
    // not yet acknowledged (PaySystemWorkerNotification.cpp).
    CallStatus serveUnhandledResult(WaitingNotification& notification);
    // Runs the worker-side step a notification still needs (see
    // PaySystem::Result::PendingStep). False when it could not be finished:
    // *status tells whether the link was lost, and a result code other than
    // RT_Ok and RT_Processing that the notification is settled (refused by the
    // channel's service, or a repeat: RT_AlreadyPurchased).
    bool finishPendingStep(PaySystem::Result& result, CallStatus* status);
    // Logs the outcome of each answer of saveUnhandledResult other than
    // "stored now"; a repeat's line names `orderServer`, the server of its
    // order (the answer names none).
    void logRefusedStorage(const PaySystem::Result& result, const std::vector<Engine::Int32>& answers,
                           Engine::Int32 orderServer);
    // The player an order serial was handed out to (server and account);
    // `known` stays false when no order has that serial.
    CallStatus readOrderOwner(const std::string& orderSerial, bool* known, Engine::Int32* serverID,
                              std::string* account);
    // A repeat finds its payment stored: these find that payment, if its game
    // server has not acknowledged it yet, for the main loop to push again
    // (it holds back one still awaiting its acknowledgement). The payment of
    // an order serial (or, for one without, of a transaction ID) among the
    // unacknowledged payments of the order's player; the owner is read from
    // `orders` by the first (its server in *orderServer when asked for, 0
    // when no order has the serial), given by the caller to the second.
    CallStatus findUnacknowledged(const PaySystem::Result& repeat, std::vector<PaySystem::Result>* found,
                                  Engine::Int32* orderServer = nullptr);
    CallStatus findUnacknowledgedOf(Engine::Int32 serverID, const std::string& account, const std::string& orderSerial,
                                    const std::string& transactionID, std::vector<PaySystem::Result>* found);
    // Hands what the two above found to the main loop.
    void pushUnacknowledged(const std::vector<PaySystem::Result>& found);
    void answerChannel(Engine::HTTP::OwnedHttpConnection connection, const PaySystem::Result& result,
                       const std::string& body);
    // Answers a waiting notification's channel unless it was answered
    // already; false then.
    bool answerWaitingChannel(const WaitingNotification& notification, const std::string& body);

    // Statements on the link (PaySystemWorker.cpp; readRows, a template, in
    // PaySystemWorkerInternal.h).
    //
    // The statement of `sql` on the current link, prepared on its first use
    // and kept for the next calls (its parameters cleared); null when the
    // server refuses it, with *status saying why. Owned by the worker.
    Engine::DB::Statement* prepare(const char* sql, CallStatus* status, bool logError);
    // Releases a kept statement, so the next call prepares it afresh.
    void forgetStatement(Engine::DB::Statement* statement);
    // Releases every kept statement; they are prepared again on the next link.
    void forgetStatements();
    CallStatus classifyFailure(Engine::UInt32 errorNumber);
    template <typename RowReader>
    CallStatus readRows(Engine::DB::Statement& statement, bool logExecuteError, RowReader onRow);

    Engine::Mutex mOpGenOrderSerialLock;
    Engine::Mutex mOpGenOrderSerialForWebLock;
    Engine::Mutex mOpPayLock;
    Engine::Mutex mOpCheckUnfinishedOrderLock;
    Engine::Mutex mNeedSavePayResultLock;
    Engine::Mutex mHandlerLock;
    Engine::Mutex mUnhandledResultLock ACQUIRED_AFTER(mHandlerLock);
    Engine::LockedList<OperationGenOrderSerial> mOpGenOrderSerial{mOpGenOrderSerialLock};
    Engine::LockedList<OperationGenOrderSerialForWeb> mOpGenOrderSerialForWeb{mOpGenOrderSerialForWebLock};
    Engine::LockedList<OperationPay> mOpPay{mOpPayLock};
    Engine::LockedList<OperationCheckUnfinishedOrder> mOpCheckUnfinishedOrder{mOpCheckUnfinishedOrderLock};
    Engine::LockedList<PaySystem::Result> mNeedSavePayResult{mNeedSavePayResultLock};
    Engine::LockedList<WaitingNotification> mUnhandledResult{mUnhandledResultLock};

    std::string mHostname;
    std::string mDatabase;
    std::string mUsername;
    std::string mPassword;
    Engine::Int32 mHostport = 0;
    Engine::Int32 mLinkTimeout = kDefaultLinkTimeoutSeconds;

    Engine::DB::OwnedDatabase mConnection;
    // Worker thread only: the statements prepared on mConnection, by their
    // text. Declared after the connection, so they end before it does.
    std::map<std::string, Engine::DB::OwnedStatement, std::less<>> mStatements;
    std::unique_ptr<PaySystemHandler> mHandler;
    // The handler's own section of cx.json, as given to its startup.
    Json::Value mHandlerOptions;
    PaySystem* mDelegate = nullptr;
    std::string mVerifyUrl;
    std::string mGenOrderSerialFunc;
    PayType mSystemType = PT_Unknown;

    // Worker thread only.
    std::thread::id mOwner;
    bool mLinkUp = false;
    Engine::UInt64 mNextReconnectAt = 0;
    Engine::UInt64 mReconnectDelay = kReconnectMinDelayMs;
    Engine::UInt64 mLastRetryListRun = 0;
    // When the confirmation queue may be served again after a failed
    // confirmation, and the pause before the next attempt after that.
    Engine::UInt64 mConfirmationRetryAt = 0;
    Engine::UInt64 mConfirmationRetryDelay = kReconnectMinDelayMs;

    std::mutex mWakeMutex;
    std::condition_variable mWakeCondition;
    bool mHasWork = false;
    std::atomic<bool> mRunsRetryList{false};

    // The connections of the entries of mUnhandledResult and
    // mOpGenOrderSerialForWeb.
    PendingReplies mReplies{kNotificationWaitMs, "PaySystemWorker"};

    Engine::Timer mTimer;
    Engine::ConsoleLogger mLogger;
};

#endif
