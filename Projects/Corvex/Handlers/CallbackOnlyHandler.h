#ifndef CORVEX_CALLBACKONLYHANDLER_H
#define CORVEX_CALLBACKONLYHANDLER_H

#include "PaySystemHandler.h"

// What every channel that reports payments only by notification has in
// common: it takes its order serials from the pay type's order-serial
// procedure and hands out no purchase records, so handleTransaction is never
// called. Threads: as PaySystemHandler; these keep no state.
class CallbackOnlyHandler : public PaySystemHandler {
public:
    // Sets RT_NotPurchased and returns false.
    bool handleTransaction(const char* verifyUrl, const char* receiptData, Engine::Int32 receiptDataLength,
                           PaySystem::Result* opResult) override;
    // True.
    bool needCreateOrderSerial() override;
    // False.
    bool needPay() override;
};

#endif
