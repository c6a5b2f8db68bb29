#ifndef ENGINE_NET_CONNECTION_H
#define ENGINE_NET_CONNECTION_H

#include <atomic>
#include <memory>

#include "Mutex.h"
#include "Net/NetPacket.h"
#include "Types.h"

namespace Engine {
namespace Net {

class Network;

enum ConnectionStatus {
    CS_Unknown = 0,  // never set
    CS_Idle = 1,
    CS_Sending = 2,  // the work thread is writing the send ring to the socket
    CS_Close = 3,    // to be closed by the compress thread; also a free record
};

// One record of the connection pool. The record is reused after closing; the
// generation tells a stale epoll event from one for the record's new socket.
struct Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Empties the rings that exist and marks the record closed. Called with
    // no application call inside the rings.
    void clear() REQUIRES(mIoMutex);

    // Moves Idle to Sending (work thread) and back; never overrides a close.
    bool beginSending()
    {
        int idle = CS_Idle;
        return mStatus.compare_exchange_strong(idle, CS_Sending);
    }
    void endSending()
    {
        int sending = CS_Sending;
        mStatus.compare_exchange_strong(sending, CS_Idle);
    }
    bool isClosing() const { return mStatus.load() == CS_Close || mStatus.load() == CS_Unknown; }

    int mSocket = -1;
    UInt32 ip = 0;    // the peer's IPv4 address, network byte order
    UInt16 port = 0;  // the listening port the connection came in on
    std::atomic<int> mStatus{CS_Close};
    std::unique_ptr<NetPacket> mPackBuffer;
    std::unique_ptr<NetPacket> mSendBuffer;
    std::unique_ptr<NetPacket> mRecvBuffer;
    Network* mNetwork = nullptr;
    Int64 mConnectedTime = 0;

    // The peer closed its side: the frames it sent before are still
    // delivered; the compress thread closes the record once none is left.
    std::atomic<bool> mPeerClosed{false};
    // Held by the work thread while it serves an event of this record, and
    // by whoever closes, reuses or re-registers it.
    Mutex mIoMutex;
    UInt32 mGeneration GUARDED_BY(mIoMutex) = 0;
    Int32 mIndex = -1;  // the record's pool index
};

}  // namespace Net
}  // namespace Engine

#endif
