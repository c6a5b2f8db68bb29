#ifndef ENGINE_LOCKEDLIST_H
#define ENGINE_LOCKEDLIST_H

#include <cstddef>
#include <list>
#include <utility>

#include "Mutex.h"
#include "ScopedLock.h"

namespace Engine {

// A FIFO list handed between threads. Every operation takes the mutex given
// at construction, which the owner declares beside the list so that its lock
// order can be written down (and taken first when the owner must hold it
// across other work); the list itself is reachable only through these
// operations, so no access can forget the lock. Items are moved in and out,
// so an item may own what it carries (a connection handle, say).
//
// Any thread; each operation takes the list's mutex for its own duration and
// calls nothing of the caller's under it.
template <typename T>
class LockedList {
public:
    explicit LockedList(Mutex& lock) : mLock(lock) {}

    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    void push(T item) EXCLUDES(mLock)
    {
        ScopedLock guard(mLock);
        mItems.push_back(std::move(item));
    }

    // Puts an item taken with pop() back in front, to be taken first again.
    void pushFront(T item) EXCLUDES(mLock)
    {
        ScopedLock guard(mLock);
        mItems.push_front(std::move(item));
    }

    // Moves the oldest item into *item; false when the list is empty.
    bool pop(T* item) EXCLUDES(mLock)
    {
        ScopedLock guard(mLock);
        if (mItems.empty()) {
            return false;
        }
        *item = std::move(mItems.front());
        mItems.pop_front();
        return true;
    }

    // Removes and returns, in order, the items for which `pick` is true.
    // `pick` runs under the list's mutex: it must only look at the item.
    template <typename Pick>
    std::list<T> takeIf(Pick pick) EXCLUDES(mLock)
    {
        std::list<T> taken;
        ScopedLock guard(mLock);
        for (auto it = mItems.begin(); it != mItems.end();) {
            auto next = std::next(it);
            if (pick(static_cast<const T&>(*it))) {
                taken.splice(taken.end(), mItems, it);
            }
            it = next;
        }
        return taken;
    }

    // Removes and returns every item.
    std::list<T> takeAll() EXCLUDES(mLock)
    {
        std::list<T> taken;
        ScopedLock guard(mLock);
        taken.swap(mItems);
        return taken;
    }

    size_t size() EXCLUDES(mLock)
    {
        ScopedLock guard(mLock);
        return mItems.size();
    }

private:
    Mutex& mLock;
    std::list<T> mItems GUARDED_BY(mLock);
};

}  // namespace Engine

#endif
