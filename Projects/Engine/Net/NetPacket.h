#ifndef ENGINE_NET_NETPACKET_H
#define ENGINE_NET_NETPACKET_H

#include <cstdio>

#include "Packet.h"

namespace Engine {
namespace Net {

struct Connection;

// A connection's frame ring with byte-stream access for the socket side.
// Each ring has one writer thread and one reader thread; the raw side takes
// no lock and relies on the atomic head and tail. The ring never grows (its
// size is the connection's cap), so a raw pointer into it stays valid.
class NetPacket : public Packet<unsigned short, 65535> {
public:
    NetPacket(Int32 size, Connection* connection) : Packet(size, false, true), mConnection(connection) {}

    // Raw writer: the largest contiguous free region at the tail, one byte
    // always kept free; null with size 0 when there is none.
    char* getBuffer(Int32& size)
    {
        Int32 head = mHead.load(std::memory_order_acquire);
        Int32 tail = mTail.load(std::memory_order_relaxed);
        if (usedSize() == mSize - 1) {
            printf("Used size: %d/%d\r\n", usedSize(), mSize);
        }
        if (tail >= head) {
            size = (head == 0 ? mSize - 1 : mSize) - tail;
        } else {
            size = head - 1 - tail;
        }
        if (size <= 0) {
            printf("Used info: %d/%d/%d\r\n", head, tail, mSize);
            fflush(stdout);
            size = 0;
            return nullptr;
        }
        return mData + tail;
    }

    // Raw writer: publishes n bytes written at the tail.
    void addBuffer(Int32 n)
    {
        Int32 tail = mTail.load(std::memory_order_relaxed);
        mTail.store(wrap(static_cast<Int64>(tail) + n), std::memory_order_release);
    }

    // Raw reader: the contiguous stored bytes at the head (up to the
    // buffer's end when they wrap); null with size 0 when empty.
    char* getData(Int32& size)
    {
        Int32 head = mHead.load(std::memory_order_relaxed);
        Int32 tail = mTail.load(std::memory_order_acquire);
        size = tail >= head ? tail - head : mSize - head;
        return size > 0 ? mData + head : nullptr;
    }

    // Raw reader: copies n stored bytes from `offset` bytes past the head,
    // across the end of the buffer if need be.
    void copyData(Int32 offset, void* dst, Int32 n) const
    {
        readAt(wrap(static_cast<Int64>(mHead.load(std::memory_order_relaxed)) + offset), dst, n);
    }

    // Raw reader: drops n bytes at the head.
    void removeData(Int32 n)
    {
        Int32 head = mHead.load(std::memory_order_relaxed);
        mHead.store(wrap(static_cast<Int64>(head) + n), std::memory_order_release);
    }

    Int32 freeSize() const { return mSize - 1 - usedSize(); }

    Connection* connection() const { return mConnection; }

private:
    Connection* mConnection;
};

}  // namespace Net
}  // namespace Engine

#endif
