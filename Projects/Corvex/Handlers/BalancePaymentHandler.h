#ifndef CORVEX_BALANCEPAYMENTHANDLER_H
#define CORVEX_BALANCEPAYMENTHANDLER_H

#include <map>
#include <string>

#include "StorePurchaseHandler.h"

// The balance-payment channels (Tencent, YYB): the record carries the
// player's session tokens, with which the handler asks the channel's service
// to take the amount from the player's balance; the purchase is confirmed
// when the service answers that it did. The request is signed with HMAC-SHA1
// under the configured app key, never a key the record carries, and a record
// is refused before the service is called when its product is not
// configured for the pay type or its amount is not the product's price, so a
// player is never charged for what will not be credited.
//
// Each channel is a small class that gives its Rules; the protocol lives here.
// Threads and locks: see StorePurchaseHandler.
class BalancePaymentHandler : public StorePurchaseHandler {
public:
    // Where the channels differ.
    struct Rules {
        const char* mLogTag;
        const char* mAppIDSetting;
        const char* mAppKeySetting;
        // The amount is in hundredths: raised to at least 100 and asked for
        // divided by 100. Otherwise it is asked for as it is.
        bool mAmountInHundredths;
        // Take "VerifyUrl_Debug" in debug mode (else "VerifyUrl" always).
        bool mDebugUrl;
        // Log the record and the request (secrets masked).
        bool mLogRequest;
        // A record member of the wrong type refuses the record (else every
        // member reads empty and the check goes on).
        bool mStrictRecord;
        // A record that is not JSON refuses it (else the members read absent).
        bool mRecordMustParse;
        // What the service's ret 1004 (balance too low) gives.
        PaySystem::ResultType mBalanceTooLow;
        // Refusals return false (else every check returns true).
        bool mRefusalsReturnFalse;
        // A failed transfer is logged.
        bool mLogTransferFailure;
    };

    bool startup(bool isDebug, Json::Value& options) final;
    bool handleTransaction(const char* verifyUrl, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) final;
    bool needCreateOrderSerial() final;
    // GBK text: {"ErrorCode":"1","ErrorDesc":"<received>"} or the failure form.
    std::string genResponseString(bool success) final;

    // Letters and digits of ASCII and "-", "_", ".", "~" stay; a space becomes
    // "+"; every other byte becomes "%" and two upper-case hex digits.
    static std::string UrlEncode(const std::string& text);
    // The text the signature covers: "GET&" + UrlEncode(api) + "&" +
    // UrlEncode(query).
    static std::string buildSigningString(const std::string& api, const std::string& query);
    // Base64 of the HMAC-SHA1 of signingString under appKey + "&".
    static std::string sign(const std::string& signingString, const std::string& appKey);

protected:
    explicit BalancePaymentHandler(const Rules& rules);

private:
    struct Record {
        Engine::Int32 mAmount = 0;
        std::string mPlatform;
        std::string mAppID;
        std::string mOpenID;
        std::string mOpenKey;
        std::string mPf;
        std::string mPfKey;
        std::string mPayToken;
        std::string mOrderSerial;
        std::string mProductID;
    };

    bool readRecord(const char* data, Engine::Int32 length, Record* record);
    bool refuse(PaySystem::Result* result) const;

    const Rules& mRules;
    std::string mAppID;
    std::string mAppKey;
    std::string mVerifyUrl;
    std::string mVerifyUrl_Debug;
    std::string mUrl;
    std::string mTestUrl;
    std::string mApi;
    // Configured price by product ID, from the section's "Products".
    std::map<std::string, Engine::Int32> mPrices;
};

#endif
