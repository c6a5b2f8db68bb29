#ifndef ENGINE_PACKET_H
#define ENGINE_PACKET_H

#include <atomic>
#include <cstring>
#include <thread>
#include <type_traits>

#include "Mutex.h"
#include "Types.h"

namespace Engine {

namespace PacketDetail {
// Logs the line a ring writes when it is read in its error state.
void logErrorState();
}  // namespace PacketDetail

// A byte ring holding a sequence of frames: a length header of sizeof(SizeT)
// bytes (the whole frame's length, header included, in machine byte order)
// followed by the packet's bytes. A frame, even its header, may wrap the end.
//
// Threads: one writer thread (startPack .. stopPack) and one reader thread
// (havePacket .. stopRead). With locking on, the ring's mutex is held by the
// writer from startPack to stopPack and by the reader from a successful
// havePacket to stopRead, always released by the thread that took it.
// Growth happens only under that mutex, so a reader never holds a pointer
// into a buffer being moved. Raw byte access by subclasses (the socket side)
// is safe only on a ring that never grows: the head and tail offsets are
// atomics, published with release and read with acquire ordering.
//
// Once in the error state (overflow without growth, an over-long read, a
// wrapped read without room) every operation fails until clear().
template <typename SizeT, UInt32 MaxSize>
class Packet {
public:
    static constexpr Int32 HeaderSize = static_cast<Int32>(sizeof(SizeT));
    // Growth stops here, well below the 32-bit limit of the offsets.
    static constexpr Int32 MaxRingSize = 1 << 30;

    // Locking is on when needLock or autoExpand is true: growth must never
    // overlap a reader.
    Packet(Int32 size, bool autoExpand, bool needLock)
        : mData(new char[size > 1 ? size : 2]), mSize(size > 1 ? size : 2), mHead(0), mTail(0), mPackCurrent(0),
          mReadCurrent(0), mRemainSize(0), mPacketSizeWrite(0), mPacketSizeRead(0), mLockOwner(std::thread::id()),
          mNeedLock(needLock || autoExpand), mAutoExpand(autoExpand), mErrorFlag(false), mReadBuffer(nullptr),
          mReadBufferSize(0)
    {}

    virtual ~Packet() { delete[] mData; }

    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // Empties the ring and leaves the error state. Called when neither side is
    // inside a frame on another thread (a connection slot being reused); a
    // lock the calling thread still holds from a frame it left open is
    // released, a lock held by another thread is waited for, never broken.
    void clear()
    {
        bool own = mNeedLock && mLockOwner.load() == std::this_thread::get_id();
        if (mNeedLock && !own) {
            lockRing();
        }
        mHead.store(0, std::memory_order_release);
        mTail.store(0, std::memory_order_release);
        mPackCurrent = 0;
        mReadCurrent = 0;
        mRemainSize = 0;
        mPacketSizeWrite = 0;
        mPacketSizeRead = 0;
        mReadBuffer = nullptr;
        mReadBufferSize = 0;
        mErrorFlag.store(false);
        if (mNeedLock) {
            unlockRing();
        }
    }

    // Bytes stored in complete frames (any thread; a snapshot).
    Int32 usedSize() const
    {
        Int32 head = mHead.load(std::memory_order_acquire);
        return distance(head, mTail.load(std::memory_order_acquire));
    }

    Int32 capacity() const { return mSize; }
    bool isError() const { return mErrorFlag.load(); }

    // Writer thread. Begins a frame when more than minSize bytes are free
    // (growing once with auto-expand); takes the lock until stopPack().
    bool startPack(Int32 minSize)
    {
        // The error state is read under the lock: another writer inside its
        // own frame may set it and clear it again (cancelPack) before it lets
        // go, and that passing state is not this frame's.
        lockRing();
        if (mErrorFlag.load()) {
            unlockRing();
            return false;
        }
        mPackCurrent = mTail.load(std::memory_order_relaxed);
        mPacketSizeWrite = 0;
        if (minSize >= mSize - usedSize()) {
            if (!mAutoExpand || !expand(static_cast<Int64>(mSize))) {
                unlockRing();
                return false;
            }
        }
        packData(nullptr, HeaderSize);
        return true;
    }

    // Writer thread, between startPack and stopPack. Appends n bytes (data
    // null reserves them); an overflow without growth sets the error state.
    Packet& packData(const void* data, Int32 n)
    {
        if (mErrorFlag.load() || n < 0) {
            if (n < 0) {
                mErrorFlag.store(true);
            }
            return *this;
        }
        Int64 pending = pendingWrite();
        if (pending + n > static_cast<Int64>(mSize) - 1) {
            if (!mAutoExpand || !expand(pending + n)) {
                mErrorFlag.store(true);
                return *this;
            }
        }
        if (data != nullptr) {
            writeAt(mPackCurrent, data, n);
        }
        mPackCurrent = wrap(static_cast<Int64>(mPackCurrent) + n);
        mPacketSizeWrite += n;
        return *this;
    }

    // Length of the frame being built, header included.
    Int32 packetSizeWrite() const { return mPacketSizeWrite; }

    // Writer thread. Publishes the frame and returns its length; 0 (frame
    // dropped) in the error state or when it exceeds MaxSize - 1 bytes.
    // Releases the lock either way.
    SizeT stopPack()
    {
        if (mErrorFlag.load() || static_cast<UInt32>(mPacketSizeWrite) > MaxSize - 1) {
            unlockRing();
            return 0;
        }
        SizeT length = static_cast<SizeT>(mPacketSizeWrite);
        Int32 tail = mTail.load(std::memory_order_relaxed);
        writeAt(tail, &length, HeaderSize);
        mTail.store(mPackCurrent, std::memory_order_release);
        unlockRing();
        return length;
    }

    // Writer thread, between startPack and stopPack. Drops the frame being
    // built (nothing is published) and releases the lock. An overflow met
    // while building it is forgotten with it: it concerned bytes that were
    // never published, so the ring goes on working.
    void cancelPack()
    {
        mErrorFlag.store(false);
        unlockRing();
    }

    // Reader thread. Opens the oldest complete frame and returns its length,
    // keeping the lock until stopRead(); 0 (nothing held) when none is
    // complete. buffer (bufferSize bytes) receives reads that wrap.
    SizeT havePacket(char* buffer, Int32 bufferSize)
    {
        // Read under the lock, as in startPack: a writer's passing error
        // state inside its frame is not the ring's.
        lockRing();
        if (mErrorFlag.load()) {
            unlockRing();
            PacketDetail::logErrorState();
            return 0;
        }
        SizeT length = 0;
        if (peekLength(length) && length != 0 && static_cast<Int64>(length) >= HeaderSize &&
            static_cast<Int64>(length) <= usedSize()) {
            mPacketSizeRead = static_cast<Int32>(length);
            mRemainSize = static_cast<Int32>(length) - HeaderSize;
            mReadCurrent = wrap(static_cast<Int64>(mHead.load(std::memory_order_relaxed)) + HeaderSize);
            mReadBuffer = buffer;
            mReadBufferSize = buffer != nullptr ? bufferSize : 0;
            return length;
        }
        unlockRing();
        return 0;
    }

    // Reader thread. The length field of the oldest frame, when its header is
    // stored (the frame itself may still be incomplete).
    bool peekLength(SizeT& length) const
    {
        Int32 stored = 0;
        return peekAt(mHead.load(std::memory_order_acquire), length, stored);
    }

    // Any thread other than the reader, holding no lock of this ring (the
    // mutex is not recursive). Takes the ring's lock, so that the reader can
    // neither open nor drop a frame meanwhile, and reports the bytes stored
    // and, when they hold a whole header, the oldest frame's length field,
    // both from one position of the head. Without locking (a ring made with
    // neither needLock nor autoExpand) only the reader may call it.
    bool peekFrame(SizeT& length, Int32& stored)
    {
        lockRing();
        bool found = peekAt(mHead.load(std::memory_order_acquire), length, stored);
        unlockRing();
        return found;
    }

    // Reader thread, inside an open frame. Returns the next n bytes (0: the
    // rest) as a pointer into the ring, or, when they wrap, copied into
    // buffer (else the havePacket buffer) if it has bufferSize >= n bytes.
    // n larger than what remains, or a wrapped read without room, sets the
    // error state and returns null. On success n holds the count read.
    char* readData(Int32& n, char* buffer = nullptr, Int32 bufferSize = 0)
    {
        if (mErrorFlag.load()) {
            return nullptr;
        }
        if (n == 0) {
            n = mRemainSize;
        }
        if (n < 0 || n > mRemainSize) {
            mErrorFlag.store(true);
            return nullptr;
        }
        char* result = mData + mReadCurrent;
        if (mReadCurrent + n > mSize) {
            char* target = buffer;
            Int32 room = bufferSize;
            if (target == nullptr) {
                target = mReadBuffer;
                room = mReadBufferSize;
            }
            if (target == nullptr || room < n) {
                mErrorFlag.store(true);
                return nullptr;
            }
            readAt(mReadCurrent, target, n);
            result = target;
        }
        mReadCurrent = wrap(static_cast<Int64>(mReadCurrent) + n);
        mRemainSize -= n;
        return result;
    }

    // Reader thread. Drops the open frame whole, read or not; releases the
    // lock. False in the error state (nothing dropped).
    bool stopRead()
    {
        bool ok = !mErrorFlag.load();
        if (ok) {
            Int32 head = wrap(static_cast<Int64>(mHead.load(std::memory_order_relaxed)) + mPacketSizeRead);
            if (mAutoExpand && head == mTail.load(std::memory_order_relaxed)) {
                // Emptied: the next frame starts at the beginning again.
                // Otherwise each frame would touch fresh bytes until the
                // whole buffer is resident (the database service's result
                // ring is 100 MiB, and a small record a request walked
                // through it). Safe here only: a ring that may grow is used
                // under its lock alone, which this reader holds, so no
                // writer is inside a frame.
                head = 0;
                mTail.store(0, std::memory_order_release);
            }
            mHead.store(head, std::memory_order_release);
        }
        mReadBuffer = nullptr;
        mReadBufferSize = 0;
        mRemainSize = 0;
        unlockRing();
        return ok;
    }

    // Reader thread, inside an open frame. Drops the frame whole, also after
    // a read of it failed: such a read error concerns this frame only, so
    // the ring goes on with the next one. Releases the lock.
    void discardRead()
    {
        mErrorFlag.store(false);
        stopRead();
    }

    // Reader thread, inside an open frame: bytes not read yet.
    Int32 remainSize() const { return mRemainSize; }

    // Typed values, used by the database service's records. Numbers and
    // function addresses travel as their bytes in machine order; a string as
    // a UInt32 n (its length + 1) and its n bytes with the NUL; a blob as a
    // UInt32 length and its bytes.
    template <typename T>
    struct IsPlainValue
        : std::integral_constant<bool, std::is_arithmetic<T>::value ||
                                           (std::is_pointer<T>::value &&
                                            std::is_function<typename std::remove_pointer<T>::type>::value)> {};

    // Writer thread, inside a frame.
    template <typename T, typename = typename std::enable_if<IsPlainValue<T>::value>::type>
    Packet& operator<<(const T& value)
    {
        return packData(&value, static_cast<Int32>(sizeof(T)));
    }

    Packet& operator<<(const char* text) { return packString(text); }

    // A null text goes in as the empty text.
    Packet& packString(const char* text)
    {
        if (text == nullptr) {
            text = "";
        }
        size_t length = strlen(text) + 1;
        if (length > static_cast<size_t>(MaxRingSize)) {
            mErrorFlag.store(true);
            return *this;
        }
        *this << static_cast<UInt32>(length);
        return packData(text, static_cast<Int32>(length));
    }

    // Null data with a non-zero length, or a length past the ring's growth
    // limit, sets the error state.
    Packet& packBlob(const char* data, UInt32 length)
    {
        if ((data == nullptr && length > 0) || length > static_cast<UInt32>(MaxRingSize)) {
            mErrorFlag.store(true);
            return *this;
        }
        *this << length;
        return packData(data, static_cast<Int32>(length));
    }

    // Reader thread, inside an open frame. Takes the value's bytes; leaves
    // the value unchanged when fewer bytes remain in the frame.
    template <typename T, typename = typename std::enable_if<IsPlainValue<T>::value>::type>
    Packet& operator>>(T& value)
    {
        Int32 n = static_cast<Int32>(sizeof(T));
        if (mErrorFlag.load() || mRemainSize < n) {
            return *this;
        }
        char bytes[sizeof(T)];
        const char* at = readData(n, bytes, n);
        if (at != nullptr) {
            memcpy(&value, at, sizeof(T));
        }
        return *this;
    }

    // Reader thread, inside an open frame. The next string: its n bytes, NUL
    // included, with n stored in *length; the empty text and 0 when n is 0
    // (or nothing remains); null in the error state, or when n exceeds what
    // remains of the frame (which sets the error state). A string that wraps
    // the ring's end is copied into the havePacket buffer, which must hold it.
    const char* readString(Int32* length) { return readSized(length, ""); }

    // As readString, for a blob; null for length 0.
    const char* readBlob(Int32* length) { return readSized(length, nullptr); }

protected:
    const char* readSized(Int32* length, const char* whenEmpty)
    {
        if (length != nullptr) {
            *length = 0;
        }
        if (mErrorFlag.load()) {
            return nullptr;
        }
        UInt32 n = 0;
        *this >> n;
        if (n == 0) {
            return whenEmpty;
        }
        if (n > static_cast<UInt32>(mRemainSize)) {
            mErrorFlag.store(true);
            return nullptr;
        }
        Int32 count = static_cast<Int32>(n);
        const char* at = readData(count);
        if (at != nullptr && length != nullptr) {
            *length = count;
        }
        return at;
    }

    Int32 wrap(Int64 offset) const { return static_cast<Int32>(offset % mSize); }

    // Bytes from offset `from` on up to offset `to`, across the end if need be.
    Int32 distance(Int32 from, Int32 to) const { return to >= from ? to - from : to + mSize - from; }

    // The bytes stored from `head` on and, when a whole header is among them,
    // the length field at `head`. Only bytes below the tail are read.
    bool peekAt(Int32 head, SizeT& length, Int32& stored) const
    {
        stored = distance(head, mTail.load(std::memory_order_acquire));
        if (stored < HeaderSize) {
            return false;
        }
        readAt(head, &length, HeaderSize);
        return true;
    }

    Int64 pendingWrite() const { return distance(mHead.load(std::memory_order_acquire), mPackCurrent); }

    void writeAt(Int32 offset, const void* src, Int32 n)
    {
        const char* bytes = static_cast<const char*>(src);
        Int32 first = mSize - offset;
        if (first >= n) {
            memcpy(mData + offset, bytes, static_cast<size_t>(n));
        } else {
            memcpy(mData + offset, bytes, static_cast<size_t>(first));
            memcpy(mData, bytes + first, static_cast<size_t>(n - first));
        }
    }

    void readAt(Int32 offset, void* dst, Int32 n) const
    {
        char* bytes = static_cast<char*>(dst);
        Int32 first = mSize - offset;
        if (first >= n) {
            memcpy(bytes, mData + offset, static_cast<size_t>(n));
        } else {
            memcpy(bytes, mData + offset, static_cast<size_t>(first));
            memcpy(bytes + first, mData, static_cast<size_t>(n - first));
        }
    }

    // The ring's lock is taken only when locking is on, and a frame's lock
    // spans calls (startPack .. stopPack, havePacket .. stopRead), which the
    // compiler's lock analysis cannot follow: these two opt out of it.
    void lockRing() NO_THREAD_SAFETY_ANALYSIS
    {
        if (mNeedLock) {
            mMutex.lock();
            mLockOwner.store(std::this_thread::get_id());
        }
    }

    // Releases the lock only when the calling thread holds it.
    void unlockRing() NO_THREAD_SAFETY_ANALYSIS
    {
        if (mNeedLock && mLockOwner.load() == std::this_thread::get_id()) {
            mLockOwner.store(std::thread::id());
            mMutex.unlock();
        }
    }

    // Doubles the capacity until `needed` bytes fit (one kept free), moving
    // the stored bytes and the frame being built to the start. Called by the
    // writer with the lock held. False past MaxRingSize.
    bool expand(Int64 needed)
    {
        Int64 newSize = mSize;
        while (needed > newSize - 1) {
            newSize *= 2;
        }
        if (newSize == mSize) {
            newSize *= 2;
        }
        if (newSize > MaxRingSize) {
            return false;
        }
        Int32 head = mHead.load(std::memory_order_acquire);
        Int32 tail = mTail.load(std::memory_order_relaxed);
        Int32 pending = static_cast<Int32>(pendingWrite());
        Int32 stored = distance(head, tail);
        char* data = new char[static_cast<size_t>(newSize)];
        readAt(head, data, pending);
        delete[] mData;
        mData = data;
        mSize = static_cast<Int32>(newSize);
        mHead.store(0, std::memory_order_release);
        mTail.store(stored, std::memory_order_release);
        mPackCurrent = pending;
        return true;
    }

    char* mData;
    Int32 mSize;
    std::atomic<Int32> mHead;
    std::atomic<Int32> mTail;
    Int32 mPackCurrent;
    Int32 mReadCurrent;
    Int32 mRemainSize;
    Int32 mPacketSizeWrite;
    Int32 mPacketSizeRead;
    Mutex mMutex;
    std::atomic<std::thread::id> mLockOwner;
    bool mNeedLock;
    bool mAutoExpand;
    std::atomic<bool> mErrorFlag;
    char* mReadBuffer;
    Int32 mReadBufferSize;
};

namespace DB {
// The database service's request and result records: 4-byte frame headers.
typedef Packet<unsigned int, 2147483647> DBPacket;
}  // namespace DB

}  // namespace Engine

#endif
