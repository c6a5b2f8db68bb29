/*
 * Admits or refuses connections by counting open ones under one mutex, in total and per address.
 * Each V_Taken must later be matched by exactly one giveBack for the same address.
 */
#include "HTTP/HttpConnectionSlots.h"

#include "ScopedLock.h"

namespace Engine {
namespace HTTP {

HttpConnectionSlots::HttpConnectionSlots(UInt32 maxTotal, UInt32 maxPerAddress)
    : mMaxTotal(maxTotal), mMaxPerAddress(maxPerAddress > 0 ? maxPerAddress : 1), mOpen(0)
{}

HttpConnectionSlots::Verdict HttpConnectionSlots::take(const boost::asio::ip::address& address)
{
    ScopedLock lock(mMutex);
    if (mOpen >= mMaxTotal) {
        return V_ServerFull;
    }
    // Creates a zero entry for a new address. As mMaxPerAddress is at least 1, that entry always
    // passes the check below and is incremented, so no zero entry is left in the map.
    UInt32& fromAddress = mOpenByAddress[address];
    if (fromAddress >= mMaxPerAddress) {
        return V_AddressFull;
    }
    ++fromAddress;
    ++mOpen;
    return V_Taken;
}

void HttpConnectionSlots::giveBack(const boost::asio::ip::address& address)
{
    ScopedLock lock(mMutex);
    --mOpen;
    auto entry = mOpenByAddress.find(address);
    if (entry != mOpenByAddress.end() && --entry->second == 0) {
        mOpenByAddress.erase(entry);
    }
}

}  // namespace HTTP
}  // namespace Engine
