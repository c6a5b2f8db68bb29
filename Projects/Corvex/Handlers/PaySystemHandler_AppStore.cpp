/*
 * Verifies an App Store purchase by posting its receipt as JSON to the verification URL the caller
 * passes, then reading the answer's status and receipt members. handleTransaction returns true on
 * every path and reports its outcome only through the result. A failed post gives RT_Processing.
 * Status 0 with a readable receipt gives RT_Ok with product, order serial, transaction and
 * quantity. Every other path gives RT_NotPurchased. No channel reply is made and no order serial
 * is created, because the receipt's transaction_id serves as one.
 */
#include <cstdlib>
#include <ctime>

#include "StorePurchaseHandler.h"

namespace {

const char* const kNetworkError = "IAP network error, retry later.";
const char* const kAnswerMalformed = "IAP verify error: the answer lacks a member or has one of another type: %s";

}  // namespace

// App Store: the record is a receipt, posted to the store's receipt
// verification service; status 0 confirms it.
class PaySystemHandler_AppStore : public StorePurchaseHandler {
public:
    PaySystemHandler_AppStore() : StorePurchaseHandler("Handler_AppStore") {}

    // Only the call timeouts are read, and no key or setting is needed, so start-up always
    // succeeds.
    bool startup(bool /*isDebug*/, Json::Value& options) override
    {
        readTimeouts(options);
        return true;
    }

    bool handleTransaction(const char* verifyUrl, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) override
    {
        // Every later return keeps this result unless it sets another.
        opResult->mResult = PaySystem::RT_NotPurchased;
        Json::Value request(Json::objectValue);
        request["receipt-data"] = std::string(receiptData, static_cast<size_t>(receiptDataLength));
        Json::StyledWriter writer;
        std::string answer;
        if (!mCaller.post(verifyUrl, writer.write(request), &answer)) {
            mLogger.error("%s", kNetworkError);
            // Only a failed post is worth repeating; a malformed or refusing answer is not.
            opResult->mResult = PaySystem::RT_Processing;
            return true;
        }
        Json::Value root;
        if (!parseJson(answer.data(), answer.size(), &root)) {
            mLogger.error("%s", kNotJson);
            return true;
        }

        // A status the store did not send is no valid receipt, whatever
        // JsonCpp would read it as.
        Engine::Int32 status = -1;
        if (readInt(root, "status", &status) != MS_Read) {
            mLogger.error(kAnswerMalformed, "status");
            return true;
        }
        if (status != 0) {
            return true;
        }
        // Read through a const reference, so a missing receipt yields a null value instead of
        // adding a member to root.
        const Json::Value& receipt = static_cast<const Json::Value&>(root)["receipt"];
        std::string quantity;
        std::string productID;
        std::string transactionID;
        std::string purchaseDate;
        const char* const members[] = {"quantity", "product_id", "transaction_id", "purchase_date"};
        std::string* const outputs[] = {&quantity, &productID, &transactionID, &purchaseDate};
        for (size_t i = 0; i < 4; ++i) {
            if (readText(receipt, members[i], false, outputs[i]) == MS_Wrong) {
                mLogger.error(kAnswerMalformed, members[i]);
                return true;
            }
        }
        std::string transaction;
        if (!joinTransactionID(transactionID, purchaseDate, &transaction)) {
            return true;
        }
        opResult->mProductID = productID;
        opResult->mOrderSerial = transactionID;
        opResult->mTransactionID = transaction;
        opResult->mQuantity = atoi(quantity.c_str());
        // The stored purchase date is the time of this check; the receipt's purchase_date only
        // goes into the transaction.
        opResult->mPurchaseDate = static_cast<Engine::Int32>(time(nullptr));
        opResult->mResult = PaySystem::RT_Ok;
        return true;
    }

    bool needCreateOrderSerial() override { return false; }
    std::string genResponseString(bool /*success*/) override { return std::string(); }
};

REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_AppStore, "PT_AppStore");
