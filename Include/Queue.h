#ifndef ENGINE_QUEUE_H
#define ENGINE_QUEUE_H

#include <memory>
#include <utility>

#include "Types.h"

namespace Engine {

// A growable ring of values, oldest first. Takes no lock: its users lock
// around it (the TCP service guards its admission queue with the pool mutex).
template <typename T>
class Queue {
public:
    explicit Queue(Int32 length)
        : mItems(new T[length > 0 ? length : 1]), mLength(length > 0 ? length : 1), mUsed(0), mHead(0), mTail(0)
    {}

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    Int32 size() const { return mUsed; }

    // Stores a copy of item after the newest one; a full queue first doubles
    // its capacity, keeping the order.
    T& append(const T& item)
    {
        if (mUsed == mLength) {
            grow();
        }
        T& slot = mItems[mTail];
        slot = item;
        mTail = (mTail + 1) % mLength;
        ++mUsed;
        return slot;
    }

    // Removes and returns the oldest item; the caller checks size() first (an
    // empty queue returns the slot at the head and changes nothing).
    T& get()
    {
        T& slot = mItems[mHead];
        if (mUsed > 0) {
            mHead = (mHead + 1) % mLength;
            --mUsed;
        }
        return slot;
    }

    void clear()
    {
        mUsed = 0;
        mHead = 0;
        mTail = 0;
    }

private:
    void grow()
    {
        Int32 length = mLength * 2;
        std::unique_ptr<T[]> items(new T[length]);
        for (Int32 i = 0; i < mUsed; ++i) {
            items[i] = std::move(mItems[(mHead + i) % mLength]);
        }
        mItems = std::move(items);
        mLength = length;
        mHead = 0;
        mTail = mUsed;
    }

    std::unique_ptr<T[]> mItems;
    Int32 mLength;
    Int32 mUsed;
    Int32 mHead;
    Int32 mTail;
};

}  // namespace Engine

#endif
