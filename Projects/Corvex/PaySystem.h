#ifndef CORVEX_PAYSYSTEM_H
#define CORVEX_PAYSYSTEM_H

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "LockedList.h"
#include "Mutex.h"
#include "PayType.h"
#include "Types.h"

namespace Json {
class Value;
}

namespace Engine {
namespace HTTP {
class HttpConnection;
class HttpRequest;
}  // namespace HTTP
}  // namespace Engine

class PaySystemWorker;
class ResultSignal;

// One pay type's product list, worker pool and the result lists the main loop
// collects from.
//
// Threads: the main thread hands over game-server requests (genOrderSerial,
// pay, checkUnfinishedOrder, finishOrder) and collects results (hasPayResult,
// hasOrderSerialResult); HTTP I/O threads call onHttpRequest and
// genOrderSerialForWeb; worker threads call onPayResult, onOrderSerialResult,
// payRetry, getProductPrice and, from the first worker about once a second,
// handleUnfinishedOrder.
//
// Locks: mPayResultsLock, mOrderSerialResultsLock, mFinishedOrdersLock and
// mOperationPayRetryLock each guard their own list, taken by the list's own
// operations only, so they are never held together, nor while a worker queue
// lock is taken. mProducts is written during startup only and read without a
// lock afterwards.
class PaySystem {
public:
    enum ResultType {
        RT_Unknown = 0,
        RT_Ok = 1,
        RT_DatabaseFailed = 2,
        RT_NotPurchased = 3,
        RT_AlreadyPurchased = 4,
        RT_Processing = 5,
        RT_NoOrderSerial = 6,
        RT_NotEnough = 7,
    };

    // One payment outcome. Copies carry every field, the connection pointer
    // (never owned) included.
    struct Result {
        ResultType mResult = RT_Unknown;
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
        std::string mProductID;
        std::string mOrderSerial;
        std::string mTransactionID;
        Engine::Int32 mPurchaseDate = 0;
        Engine::Int32 mQuantity = 0;
        Engine::Int32 mMoney = 0;
        Engine::HTTP::HttpConnection* mConnection = nullptr;
        std::map<std::string, std::string> mResponseHeaders;
        // A channel notification accepted as RT_Ok is answered only once the
        // payment is stored. Both possible reply bodies are made when the
        // notification is checked, under the handler lock, because a handler's
        // reply may depend on that notification; they travel with the result
        // to the worker that stores it. Handlers leave them alone.
        std::string mSuccessResponse;
        std::string mFailureResponse;

        // Work an accepted notification still needs on the worker thread
        // before it is stored: work that would hold up an HTTP I/O thread
        // (a call to the channel) or needs the database (an order serial).
        enum PendingStep {
            PS_None,             // checked in full: stored when RT_Ok
            PS_ConfirmOrder,     // the handler's handleTransaction asks the channel about mOrderSerial
                                 // first; only an RT_Ok answer is stored; RT_Processing is answered
                                 // with the failure text so that the channel sends it again, a
                                 // refusal (another code) with the success text
            PS_MakeOrderSerial,  // checked, but names no order serial of ours: the pay type's
                                 // order-serial procedure makes one for mServerID, mAccount, mName
                                 // and mProductID first, unless mTransactionID is stored already
                                 // (answered as a repeat, with the success text)
        };
        PendingStep mPendingStep = PS_None;

        // What a channel notification says, as received, so that the log line
        // of its outcome names it even when it is refused or credits nothing
        // (the fields above stay empty then). The handler fills it before its
        // checks; it is never stored nor delivered.
        struct Received {
            std::string mOrderSerial;
            std::string mTransactionID;
            Engine::Int32 mServerID = 0;
            Engine::Int32 mMoney = 0;
        };
        Received mReceived;
    };

    // The result code in words, for log lines ("not purchased" for
    // RT_NotPurchased); "unknown code" for a value outside the enumeration.
    static const char* describeResult(Engine::Int32 result);

    // One order-serial answer on its way to the main loop.
    struct OrderSerialResult {
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
        std::string mProductID;
        std::string mOrderSerial;
    };

    struct Product {
        Engine::Int32 mPrice = 0;
        Engine::Int32 mGoldMoney = 0;
    };

    // A purchase-record check to run again once mDelayTime (Unix seconds) has
    // passed.
    struct OperationPayRetry {
        Engine::Int32 mServerID = 0;
        std::string mAccount;
        std::string mName;
        std::string mOrderSerial;
        std::string mReceipt;
        Engine::Int32 mDelayTime = 0;
        Engine::Int32 mCurRetryCount = 0;
    };

    typedef std::map<std::string, Product> ProductMap;

    // `resultSignal`, when given, is notified each time a result is queued
    // for the main loop; it outlives the pay system.
    explicit PaySystem(ResultSignal* resultSignal = nullptr);
    ~PaySystem();
    PaySystem(const PaySystem&) = delete;
    PaySystem& operator=(const PaySystem&) = delete;

    // Main thread, start-up. `options` is the root object of cx.json. Starts
    // the workers, then loads the product list. False when the pay type has no
    // WorkerNum above 0, no registered handler, or no database connection.
    // Throws std::runtime_error, describing the value, when a configuration
    // value has the wrong JSON type.
    bool startup(PayType payType, Json::Value& options);

    // Main thread (client-table mutex held). Each hands the request to the
    // next worker in round robin, which takes that worker's queue lock.
    void genOrderSerial(Engine::Int32 serverID, const char* account, const char* name, const char* productID);
    void pay(Engine::Int32 serverID, const char* account, const char* name, const char* orderSerial,
             const char* receipt, Engine::Int32 retryCount, bool force);
    void checkUnfinishedOrder(Engine::Int32 serverID, const char* account, const char* name);
    void finishOrder(PaySystem::Result& result);

    // HTTP I/O thread. The connection passes to the pay system, which answers
    // and releases it.
    void genOrderSerialForWeb(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request);
    void onHttpRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request);

    // Worker thread: records a purchase-record check to repeat after the
    // delay its retry count calls for. Takes mOperationPayRetryLock.
    void payRetry(Engine::Int32 serverID, const char* account, const char* name, const char* orderSerial,
                  const char* receipt, Engine::Int32 retryCount);

    // Hands every due retry entry to pay() and removes it. Run by the first
    // worker about once a second; safe from any thread. Takes
    // mOperationPayRetryLock, released before the hand-off.
    void handleUnfinishedOrder();

    // Worker thread: append a finished result. Take that list's lock, then
    // notify the result signal.
    void onPayResult(PaySystem::Result& result);
    void onOrderSerialResult(PaySystem::OrderSerialResult& result);

    // Main thread: move the oldest finished result into *result; false when
    // there is none. Take that list's lock.
    bool hasPayResult(PaySystem::Result* result);
    bool hasOrderSerialResult(PaySystem::OrderSerialResult* result);

    // Worker thread: a delivery confirmation handed over by finishOrder has
    // been recorded (the procedure ran; a failed run is kept and run again,
    // never reported here). Main thread: the
    // oldest such transaction ID; false when there is none. The main loop
    // holds back redeliveries of a confirmed payment until then. Each takes
    // mFinishedOrdersLock.
    void onOrderFinished(const std::string& transactionID);
    bool hasFinishedOrder(std::string* transactionID);

    // Any thread after start-up. -1 when the product is not configured.
    Engine::Int32 getProductPrice(const char* productID);
    const ProductMap& getAllProducts() const;

    PayType getSystemType() const { return mSystemType; }
    Engine::Int32 getWorkerCount() const { return mMaxWorker; }
    // The retry delay in seconds for a check about to run for the
    // `retryCount`-th time.
    static Engine::Int32 getRetryDelay(Engine::Int32 retryCount);
    // Test and administration helper: the number of checks waiting to repeat.
    size_t getPayRetryCount();

private:
    PaySystemWorker* nextWorker();
    // Tells the main loop that a result list has grown.
    void resultQueued();

    std::vector<std::unique_ptr<PaySystemWorker>> mWorkers;
    Engine::Int32 mMaxWorker = 0;
    std::atomic<Engine::UInt32> mCurWorker{0};
    PayType mSystemType = PT_Unknown;
    Engine::Mutex mPayResultsLock;
    Engine::Mutex mOrderSerialResultsLock;
    Engine::Mutex mOperationPayRetryLock;
    Engine::Mutex mFinishedOrdersLock;
    Engine::LockedList<PaySystem::Result> mPayResults{mPayResultsLock};
    Engine::LockedList<PaySystem::OrderSerialResult> mOrderSerialResults{mOrderSerialResultsLock};
    Engine::LockedList<PaySystem::OperationPayRetry> mOperationPayRetry{mOperationPayRetryLock};
    Engine::LockedList<std::string> mFinishedOrders{mFinishedOrdersLock};
    // Set at construction, before any worker runs; may be null.
    ResultSignal* const mResultSignal;
    ProductMap mProducts;
    Engine::ConsoleLogger mLogger;
};

#endif
