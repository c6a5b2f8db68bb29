/*
 * Shared base of the store channels: it refuses callback requests, reports needPay, sets the total
 * verification time of mCaller from configuration and builds transaction IDs bounded by the
 * database's size.
 */
#include "StorePurchaseHandler.h"

#include "PaySystemConfig.h"

const char* const StorePurchaseHandler::kVerifyTimeoutSetting = "VerifyTimeoutMs";

namespace {

const size_t kMaxTransactionID = 1023;
const char* const kTransactionIDTooLong = "IAP verify error: the transaction ID would exceed %d bytes.";

}  // namespace

StorePurchaseHandler::StorePurchaseHandler(const char* logTag) : mLogger(logTag) {}

bool StorePurchaseHandler::handleRequest(Engine::HTTP::HttpConnection* /*connection*/,
                                         Engine::HTTP::HttpRequest* /*request*/, PaySystem::Result* /*result*/)
{
    return false;
}

bool StorePurchaseHandler::needPay()
{
    return true;
}

void StorePurchaseHandler::readTimeouts(const Json::Value& options)
{
    const Engine::Int32 totalMs = PaySystemConfig::getInt(options, kVerifyTimeoutSetting, 0, "handler section");
    // Only the total time comes from configuration.
    mCaller.setTimeouts(0, totalMs);
}

bool StorePurchaseHandler::joinTransactionID(const std::string& first, const std::string& second, std::string* out)
{
    // The 1 is the colon: "abc" and "de" need 3 + 1 + 2 = 6 bytes and give "abc:de"; a join of
    // exactly 1023 bytes still passes.
    if (first.size() + 1 + second.size() > kMaxTransactionID) {
        mLogger.error(kTransactionIDTooLong, static_cast<int>(kMaxTransactionID));
        return false;
    }
    *out = first + ":" + second;
    return true;
}
