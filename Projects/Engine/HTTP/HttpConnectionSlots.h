#ifndef ENGINE_HTTP_HTTPCONNECTIONSLOTS_H
#define ENGINE_HTTP_HTTPCONNECTIONSLOTS_H

#include <map>

#include <boost/asio/ip/address.hpp>

#include "Mutex.h"
#include "ThreadSafety.h"
#include "Types.h"

namespace Engine {
namespace HTTP {

// The open connections of one server, counted in total and per client
// address, so that no single address can take every slot and leave the
// others unanswered. A slot is taken by the accept chain and given back by
// its connection, from whichever thread closes or drops it; mMutex guards
// both counts and is taken alone. Shared by the server and every counted
// connection, which may outlive the server.
class HttpConnectionSlots {
public:
    enum Verdict { V_Taken, V_ServerFull, V_AddressFull };

    HttpConnectionSlots(UInt32 maxTotal, UInt32 maxPerAddress);

    HttpConnectionSlots(const HttpConnectionSlots&) = delete;
    HttpConnectionSlots& operator=(const HttpConnectionSlots&) = delete;

    // Accept chain. Takes a slot for a connection from `address` unless the
    // server or that address is at its limit.
    Verdict take(const boost::asio::ip::address& address) EXCLUDES(mMutex);
    // Any thread, once per slot taken.
    void giveBack(const boost::asio::ip::address& address) EXCLUDES(mMutex);

    UInt32 maxTotal() const { return mMaxTotal; }
    UInt32 maxPerAddress() const { return mMaxPerAddress; }

private:
    const UInt32 mMaxTotal;
    const UInt32 mMaxPerAddress;
    Mutex mMutex;
    UInt32 mOpen GUARDED_BY(mMutex);
    // Only addresses with an open connection have an entry.
    std::map<boost::asio::ip::address, UInt32> mOpenByAddress GUARDED_BY(mMutex);
};

}  // namespace HTTP
}  // namespace Engine

#endif
