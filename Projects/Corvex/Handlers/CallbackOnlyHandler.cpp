/*
 * Base for channels paid only by notification: it refuses purchase records as not purchased, asks
 * for order serials and needs no payment step.
 */
#include "CallbackOnlyHandler.h"

bool CallbackOnlyHandler::handleTransaction(const char* /*verifyUrl*/, const char* /*receiptData*/,
                                            Engine::Int32 /*receiptDataLength*/, PaySystem::Result* opResult)
{
    if (opResult != nullptr) {
        opResult->mResult = PaySystem::RT_NotPurchased;
    }
    return false;
}

bool CallbackOnlyHandler::needCreateOrderSerial()
{
    return true;
}

bool CallbackOnlyHandler::needPay()
{
    return false;
}
