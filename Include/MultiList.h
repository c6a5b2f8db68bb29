#ifndef ENGINE_MULTILIST_H
#define ENGINE_MULTILIST_H

#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include "Types.h"

namespace Engine {

// One pool item: its links and its value. For an item in list L, mPrev is the
// previous item's index, or ~L for the list's first item; for a free item it
// is the smallest Int64, whose complement names no list whatever the pool's
// size and list count. mNext is the next item of the same chain or -1.
template <typename T>
struct ListItem {
    Int64 mPrev = -1;
    Int64 mNext = -1;
    T mValue{};
};

// A pool of items linked into several lists and a free chain. An item keeps
// its index while in use; a list is walked newest first. Takes no lock: the
// users lock around it. The items live in a deque, so growth neither moves
// nor copies existing values (values need not be copyable).
template <typename T>
class MultiList {
public:
    MultiList(Int32 size, Int32 listCount)
        : mSize(0), mListCount(listCount > 0 ? listCount : 0), mHeads(static_cast<size_t>(mListCount), -1),
          mFreeItem(-1)
    {
        addItems(size > 0 ? size : 0);
    }

    virtual ~MultiList() {}

    MultiList(const MultiList&) = delete;
    MultiList& operator=(const MultiList&) = delete;

    // Takes the first free item into the front of list listIndex and returns
    // its index; -1 for a bad list or when no item is free (autoExpand
    // doubles the pool instead).
    Int32 create(Int32 listIndex, bool autoExpand)
    {
        if (listIndex < 0 || listIndex >= mListCount) {
            return -1;
        }
        if (mFreeItem < 0) {
            if (!autoExpand) {
                return -1;
            }
            addItems(mSize > 0 ? mSize : 1);
        }
        Int32 index = mFreeItem;
        ListItem<T>& item = mItems[static_cast<size_t>(index)];
        mFreeItem = static_cast<Int32>(item.mNext);
        if (mFreeItem >= 0) {
            mItems[static_cast<size_t>(mFreeItem)].mPrev = kFreeMark;
        }
        Int32 head = mHeads[static_cast<size_t>(listIndex)];
        item.mPrev = ~static_cast<Int64>(listIndex);
        item.mNext = head;
        if (head >= 0) {
            mItems[static_cast<size_t>(head)].mPrev = index;
        }
        mHeads[static_cast<size_t>(listIndex)] = index;
        return index;
    }

    // Puts an item in use back at the front of the free chain; an index
    // outside the pool or a free item is ignored.
    void remove(Int32 index)
    {
        if (index < 0 || index >= mSize) {
            return;
        }
        ListItem<T>& item = mItems[static_cast<size_t>(index)];
        if (isFree(item)) {
            return;
        }
        if (item.mPrev >= 0) {
            mItems[static_cast<size_t>(item.mPrev)].mNext = item.mNext;
        } else {
            mHeads[static_cast<size_t>(~item.mPrev)] = static_cast<Int32>(item.mNext);
        }
        if (item.mNext >= 0) {
            mItems[static_cast<size_t>(item.mNext)].mPrev = item.mPrev;
        }
        item.mPrev = kFreeMark;
        item.mNext = mFreeItem;
        mFreeItem = index;
    }

    Int32 first(Int32 listIndex) const
    {
        if (listIndex < 0 || listIndex >= mListCount) {
            return -1;
        }
        return mHeads[static_cast<size_t>(listIndex)];
    }

    Int32 next(Int32 index) const
    {
        if (index < 0 || index >= mSize) {
            return -1;
        }
        return static_cast<Int32>(mItems[static_cast<size_t>(index)].mNext);
    }

    T& operator[](Int32 index) { return mItems[static_cast<size_t>(index)].mValue; }
    const T& operator[](Int32 index) const { return mItems[static_cast<size_t>(index)].mValue; }

    Int32 size() const { return mSize; }

    // True when the item is in a list (not free).
    bool isUsed(Int32 index) const
    {
        return index >= 0 && index < mSize && !isFree(mItems[static_cast<size_t>(index)]);
    }

    // Frees every item (free chain in index order) and empties every list.
    void clear()
    {
        for (Int32& head : mHeads) {
            head = -1;
        }
        chainFree(0);
        mFreeItem = mSize > 0 ? 0 : -1;
    }

private:
    // A pool with fewer items than lists must not take a free item for the
    // head of a list, so the mark is one no list complement can equal.
    static constexpr Int64 kFreeMark = std::numeric_limits<Int64>::min();

    bool isFree(const ListItem<T>& item) const { return item.mPrev == kFreeMark; }

    // Marks the items from `from` to the end free, chained in index order;
    // the last one ends the chain.
    void chainFree(Int32 from)
    {
        for (Int32 i = from; i < mSize; ++i) {
            mItems[static_cast<size_t>(i)].mPrev = kFreeMark;
            mItems[static_cast<size_t>(i)].mNext = i + 1 < mSize ? i + 1 : -1;
        }
    }

    // Appends count free items, chained in index order after the free chain.
    void addItems(Int32 count)
    {
        Int32 oldSize = mSize;
        for (Int32 i = 0; i < count; ++i) {
            mItems.emplace_back();
        }
        mSize = oldSize + count;
        chainFree(oldSize);
        // Old free items keep their links; the new run goes after the chain's end.
        if (count > 0) {
            if (mFreeItem < 0) {
                mFreeItem = oldSize;
            } else {
                Int32 last = mFreeItem;
                while (mItems[static_cast<size_t>(last)].mNext >= 0) {
                    last = static_cast<Int32>(mItems[static_cast<size_t>(last)].mNext);
                }
                mItems[static_cast<size_t>(last)].mNext = oldSize;
            }
        }
    }

    Int32 mSize;
    Int32 mListCount;
    std::deque<ListItem<T>> mItems;
    std::vector<Int32> mHeads;
    Int32 mFreeItem;
};

}  // namespace Engine

#endif
