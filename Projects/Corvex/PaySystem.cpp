/*
 * Runs one pay type. startup reads that type's handler section of cx.json, starts WorkerNum
 * workers and loads the product list. Every request is handed to a worker in round robin. Workers
 * push their outcomes onto locked lists that the main loop drains, each push waking the result
 * signal. Purchase-record checks to repeat wait in a timed list that the first worker drains
 * through handleUnfinishedOrder.
 */
#include "PaySystem.h"

#include <ctime>
#include <stdexcept>

#include <json/json.h>

#include "PaySystemConfig.h"
#include "PaySystemWorker.h"
#include "ResultSignal.h"

namespace {

// Seconds to wait before the n-th repeat of a purchase-record check.
// The last one is also the delay for any count outside the list.
const Engine::Int32 kRetryDelays[] = {5, 10, 30, 60, 120, 180, 3600};

}  // namespace

const char* PaySystem::describeResult(Engine::Int32 result)
{
    switch (result) {
    case RT_Unknown:
        return "unknown";
    case RT_Ok:
        return "paid";
    case RT_DatabaseFailed:
        return "database failed";
    case RT_NotPurchased:
        return "not purchased";
    case RT_AlreadyPurchased:
        return "already purchased";
    case RT_Processing:
        return "still processing";
    case RT_NoOrderSerial:
        return "no order serial";
    case RT_NotEnough:
        return "balance not enough";
    default:
        return "unknown code";
    }
}

PaySystem::PaySystem(ResultSignal* resultSignal) : mResultSignal(resultSignal), mLogger("PaySystem") {}

void PaySystem::resultQueued()
{
    if (mResultSignal != nullptr) {
        mResultSignal->notify();
    }
}

PaySystem::~PaySystem()
{
    // Workers stop their threads in their own destructors.
    mWorkers.clear();
}

bool PaySystem::startup(PayType payType, Json::Value& options)
{
    using namespace PaySystemConfig;
    const char* name = convertPayTypeToName(payType);
    const std::string where = std::string("Handlers.") + name;
    const Json::Value& handlers = getObject(options, "Handlers", "cx.json");
    const Json::Value& section = getObject(handlers, name, "Handlers");
    const Engine::Int32 workerNum = getInt(section, "WorkerNum", 0, where);
    // Returns before any member changes, so state from an earlier start-up stays as it was.
    if (workerNum <= 0) {
        return false;
    }

    mSystemType = payType;
    // Destroying the workers of an earlier start-up before new ones are made.
    mWorkers.clear();
    mWorkers.reserve(static_cast<size_t>(workerNum));
    // Set to the configured count even when a later worker fails to start.
    mMaxWorker = workerNum;
    mCurWorker = 0;
    for (Engine::Int32 i = 0; i < workerNum; ++i) {
        mWorkers.push_back(std::unique_ptr<PaySystemWorker>(new PaySystemWorker()));
        PaySystemWorker* worker = mWorkers.back().get();
        // On failure, workers already made stay in mWorkers, the retry list gets no runner and no
        // product is loaded.
        if (!worker->startup(this, name, options) || !worker->start()) {
            return false;
        }
    }
    // One worker runs the retry list, so that a check that could not be
    // completed is repeated when due without the main loop's help.
    mWorkers.front()->setRunsRetryList(true);

    const std::string productsWhere = where + ".Products";
    // A null section gives a null products value, whose size is 0, so no product is loaded.
    const Json::Value& products = section.isNull() ? section : section["Products"];
    if (!products.isNull() && !products.isArray()) {
        throw std::runtime_error(productsWhere + " is not an array");
    }
    for (Json::ArrayIndex i = 0; i < products.size(); ++i) {
        const Json::Value& element = products[i];
        if (!element.isObject()) {
            throw std::runtime_error(productsWhere + " holds an element that is not an object");
        }
        Product product;
        const std::string productID = getString(element, "ProductID", productsWhere);
        product.mPrice = getInt(element, "Price", 0, productsWhere);
        // Only PT_Tovrel reads GoldMoney; every other type keeps 0.
        if (payType == PT_Tovrel) {
            product.mGoldMoney = getInt(element, "GoldMoney", 0, productsWhere);
        }
        // A repeated ProductID replaces the earlier entry.
        mProducts[productID] = product;
    }
    return true;
}

PaySystemWorker* PaySystem::nextWorker()
{
    if (mWorkers.empty()) {
        return nullptr;
    }
    // Advanced atomically: the main thread and the HTTP threads share it.
    const Engine::UInt32 index = mCurWorker.fetch_add(1) + 1;
    return mWorkers[index % mWorkers.size()].get();
}

void PaySystem::genOrderSerial(Engine::Int32 serverID, const char* account, const char* name, const char* productID)
{
    // With no workers the request is dropped and nothing is answered.
    if (PaySystemWorker* worker = nextWorker()) {
        worker->genOrderSerial(serverID, account, name, productID);
    }
}

void PaySystem::genOrderSerialForWeb(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request)
{
    if (PaySystemWorker* worker = nextWorker()) {
        worker->genOrderSerialForWeb(connection, request);
    }
}

void PaySystem::pay(Engine::Int32 serverID, const char* account, const char* name, const char* orderSerial,
                    const char* receipt, Engine::Int32 retryCount, bool /*force*/)
{
    if (PaySystemWorker* worker = nextWorker()) {
        worker->pay(serverID, account, name, orderSerial, receipt, retryCount);
    }
}

void PaySystem::checkUnfinishedOrder(Engine::Int32 serverID, const char* account, const char* name)
{
    if (PaySystemWorker* worker = nextWorker()) {
        worker->checkUnfinishedOrder(serverID, account, name);
    }
}

void PaySystem::finishOrder(PaySystem::Result& result)
{
    if (PaySystemWorker* worker = nextWorker()) {
        worker->finishOrder(result);
    }
}

void PaySystem::onHttpRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request)
{
    if (PaySystemWorker* worker = nextWorker()) {
        worker->handleHttpRequest(connection, request);
    }
}

Engine::Int32 PaySystem::getRetryDelay(Engine::Int32 retryCount)
{
    // retryCount 1 maps to index 0, 5 seconds; 7 maps to 3600; 0, a negative count or 8 and above
    // also give the last entry, 3600.
    const Engine::Int32 index = retryCount - 1;
    const Engine::Int32 count = static_cast<Engine::Int32>(sizeof(kRetryDelays) / sizeof(kRetryDelays[0]));
    if (index < 0 || index >= count) {
        return kRetryDelays[count - 1];
    }
    return kRetryDelays[index];
}

void PaySystem::payRetry(Engine::Int32 serverID, const char* account, const char* name, const char* orderSerial,
                         const char* receipt, Engine::Int32 retryCount)
{
    OperationPayRetry retry;
    retry.mServerID = serverID;
    retry.mAccount = account != nullptr ? account : "";
    retry.mName = name != nullptr ? name : "";
    retry.mOrderSerial = orderSerial != nullptr ? orderSerial : "";
    retry.mReceipt = receipt != nullptr ? receipt : "";
    retry.mCurRetryCount = retryCount;
    // Unix seconds, the same clock handleUnfinishedOrder compares against.
    retry.mDelayTime = static_cast<Engine::Int32>(std::time(nullptr)) + getRetryDelay(retryCount);
    mOperationPayRetry.push(retry);
}

void PaySystem::handleUnfinishedOrder()
{
    const Engine::Int32 now = static_cast<Engine::Int32>(std::time(nullptr));
    // The due entries are taken out of the list under its lock, so two callers never hand the same
    // entry on twice.
    const std::list<OperationPayRetry> due =
        mOperationPayRetry.takeIf([now](const OperationPayRetry& retry) { return retry.mDelayTime <= now; });
    // Handed on without the retry lock: pay takes a worker's queue lock.
    for (const OperationPayRetry& retry : due) {
        // The entry's retry count goes on unchanged; the worker decides whether to record a
        // further repeat.
        pay(retry.mServerID, retry.mAccount.c_str(), retry.mName.c_str(), retry.mOrderSerial.c_str(),
            retry.mReceipt.c_str(), retry.mCurRetryCount, true);
    }
}

size_t PaySystem::getPayRetryCount()
{
    return mOperationPayRetry.size();
}

void PaySystem::onPayResult(PaySystem::Result& result)
{
    // Pushed before the signal, so a woken main loop finds the result.
    mPayResults.push(result);
    resultQueued();
}

void PaySystem::onOrderSerialResult(PaySystem::OrderSerialResult& result)
{
    mOrderSerialResults.push(result);
    resultQueued();
}

void PaySystem::onOrderFinished(const std::string& transactionID)
{
    mFinishedOrders.push(transactionID);
    resultQueued();
}

bool PaySystem::hasPayResult(PaySystem::Result* result)
{
    return mPayResults.pop(result);
}

bool PaySystem::hasOrderSerialResult(PaySystem::OrderSerialResult* result)
{
    return mOrderSerialResults.pop(result);
}

bool PaySystem::hasFinishedOrder(std::string* transactionID)
{
    return mFinishedOrders.pop(transactionID);
}

Engine::Int32 PaySystem::getProductPrice(const char* productID)
{
    // A null ID answers like an unknown product.
    if (productID == nullptr) {
        return -1;
    }
    auto it = mProducts.find(productID);
    return it == mProducts.end() ? -1 : it->second.mPrice;
}

const PaySystem::ProductMap& PaySystem::getAllProducts() const
{
    return mProducts;
}
