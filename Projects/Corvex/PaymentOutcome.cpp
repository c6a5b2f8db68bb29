/*
 * Builds the payment worker's outcome log line and the HTTP replies it sends: plain text for order
 * serials, and a channel reply carrying the result's extra headers.
 */
#include "PaymentOutcome.h"

namespace PaymentOutcome {

void logOutcome(Engine::ConsoleLogger& logger, bool isError, const std::string& outcome, PayType payType,
                const PaySystem::Result& result)
{
    const char* const format = "Payment %s: pay type %d, order %s, transaction %s, server %d, money %d.";
    const PaySystem::Result::Received& received = result.mReceived;
    // The two IDs are switched together. Only when the result holds neither an order serial nor a
    // transaction ID are both taken from what was received.
    const bool ownIDs = !result.mOrderSerial.empty() || !result.mTransactionID.empty();
    const std::string order = Engine::logText(ownIDs ? result.mOrderSerial : received.mOrderSerial);
    const std::string transaction = Engine::logText(ownIDs ? result.mTransactionID : received.mTransactionID);
    // Zero counts as unset, field by field. A result with mServerID 0 shows the received server,
    // while mMoney -1 is shown as -1.
    const int server = result.mServerID != 0 ? result.mServerID : received.mServerID;
    const int money = result.mMoney != 0 ? result.mMoney : received.mMoney;
    if (isError) {
        logger.error(format, outcome.c_str(), static_cast<int>(payType), order.c_str(), transaction.c_str(), server,
                     money);
    } else {
        logger.log(format, outcome.c_str(), static_cast<int>(payType), order.c_str(), transaction.c_str(), server,
                   money);
    }
}

std::string withCode(const char* what, Engine::Int32 code)
{
    // withCode("code", 5) gives "code 5, not credited".
    return std::string(what) + " " + std::to_string(code) + ", not credited";
}

std::string withResult(const char* what, Engine::Int32 code)
{
    return std::string(what) + " " + std::to_string(code) + " (" + PaySystem::describeResult(code) + "), not credited";
}

Engine::HTTP::HttpReply orderSerialReply(const std::string& orderSerial)
{
    Engine::HTTP::HttpReply reply;
    reply.mStatus = Engine::HTTP::HttpReply::ST_Ok;
    reply.mContent = orderSerial;
    return reply;
}

Engine::HTTP::HttpReply channelReply(const PaySystem::Result& result, const std::string& body)
{
    Engine::HTTP::HttpReply reply;
    reply.mStatus = Engine::HTTP::HttpReply::ST_Ok;
    // Headers are copied in the order mResponseHeaders iterates them.
    for (const auto& header : result.mResponseHeaders) {
        reply.mHeaders.push_back(Engine::HTTP::HttpHeader{header.first, header.second});
    }
    reply.mContent = body;
    return reply;
}

}  // namespace PaymentOutcome
