#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CaptureStdout.h"
#include "MultiList.h"
#include "Packet.h"
#include "Queue.h"

namespace {

typedef Engine::Packet<unsigned short, 65535> TcpRing;

// Exposes whether the ring's mutex is held, to show that a failed or dropped
// operation leaves no lock behind.
class ProbedRing : public TcpRing {
public:
    ProbedRing(Engine::Int32 size, bool autoExpand, bool needLock) : TcpRing(size, autoExpand, needLock) {}
    bool lockHeld() const { return mMutex.isLocked(); }
};

bool writeFrame(TcpRing& ring, const std::string& payload)
{
    if (!ring.startPack(0)) {
        return false;
    }
    ring.packData(payload.data(), static_cast<Engine::Int32>(payload.size()));
    return ring.stopPack() == payload.size() + 2;
}

// Reads the oldest frame whole; "<none>" when there is none.
std::string readFrame(TcpRing& ring, char* wrapBuffer = nullptr, Engine::Int32 wrapSize = 0)
{
    unsigned short length = ring.havePacket(wrapBuffer, wrapSize);
    if (length == 0) {
        return "<none>";
    }
    Engine::Int32 n = 0;
    char* data = ring.readData(n);
    std::string out = data != nullptr ? std::string(data, static_cast<size_t>(n)) : "<read failed>";
    EXPECT_TRUE(ring.stopRead());
    return out;
}

std::string pattern(size_t n, char seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>(seed + i % 23));
    }
    return s;
}

TEST(PacketRing, SixteenByteRingHoldsFifteenBytesAtMost)
{
    ProbedRing ring(16, false, true);
    std::string fits = pattern(13, 'a');  // 15 bytes with the header
    ASSERT_TRUE(writeFrame(ring, fits));
    EXPECT_EQ(15, ring.usedSize());
    EXPECT_EQ(fits, readFrame(ring));

    ASSERT_TRUE(ring.startPack(0));
    ring.packData(pattern(14, 'b').data(), 14);  // 16 bytes: one too many
    EXPECT_TRUE(ring.isError());
    EXPECT_EQ(0, ring.stopPack());
    EXPECT_FALSE(ring.lockHeld());
    EXPECT_EQ(0, ring.usedSize());

    // The error state is sticky until clear().
    EXPECT_FALSE(ring.startPack(0));
    {
        CaptureStdout capture;
        EXPECT_EQ(0, ring.havePacket(nullptr, 0));
        std::string out = capture.take();
        EXPECT_NE(std::string::npos, out.find("][ERROR][Packet] Fuck!\n")) << out;
    }
    ring.clear();
    EXPECT_FALSE(ring.isError());
    ASSERT_TRUE(writeFrame(ring, "again"));
    EXPECT_EQ("again", readFrame(ring));
}

TEST(PacketRing, StartNeedsMoreFreeBytesThanAsked)
{
    ProbedRing ring(16, false, true);
    ASSERT_TRUE(writeFrame(ring, "abc"));  // 5 stored, 11 free
    EXPECT_FALSE(ring.startPack(11));
    EXPECT_FALSE(ring.lockHeld());
    EXPECT_TRUE(ring.startPack(10));
    EXPECT_TRUE(ring.lockHeld());
    EXPECT_EQ(2, ring.stopPack());  // an empty frame
    EXPECT_FALSE(ring.lockHeld());
}

TEST(PacketRing, FramesAcrossTheEndReadBackWhole)
{
    // Each case moves the ring's offsets to `start` first, then writes a frame
    // whose header or payload crosses the end of the 16-byte buffer.
    struct Case {
        int start;
        size_t payload;
        bool wrapsPayload;
    } cases[] = {
        {15, 5, false},  // the header's two bytes are split
        {14, 9, false},  // header at the end, payload from the start
        {10, 9, true},   // payload split
        {0, 13, false},  // fills the ring exactly, no wrap
        {3, 13, true},   // fills the ring exactly, wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ProbedRing ring(16, false, true);
        if (c.start > 0) {
            ASSERT_TRUE(writeFrame(ring, std::string(static_cast<size_t>(c.start - 2), 'x')));
            readFrame(ring);
        }
        std::string payload = pattern(c.payload, 'A');
        ASSERT_TRUE(writeFrame(ring, payload));
        char wrap[32];
        unsigned short length = ring.havePacket(wrap, sizeof(wrap));
        ASSERT_EQ(c.payload + 2, length);
        Engine::Int32 n = 0;
        char* data = ring.readData(n);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(payload, std::string(data, static_cast<size_t>(n)));
        EXPECT_EQ(c.wrapsPayload, data == wrap);
        EXPECT_TRUE(ring.stopRead());
        EXPECT_EQ(0, ring.usedSize());
    }
}

TEST(PacketRing, WrappedReadNeedsABufferLargeEnough)
{
    ProbedRing ring(16, false, true);
    ASSERT_TRUE(writeFrame(ring, std::string(8, 'x')));
    readFrame(ring);
    ASSERT_TRUE(writeFrame(ring, pattern(9, 'a')));  // payload crosses the end
    char small[4];
    ASSERT_EQ(11, ring.havePacket(small, sizeof(small)));
    Engine::Int32 n = 0;
    EXPECT_EQ(nullptr, ring.readData(n));
    EXPECT_TRUE(ring.isError());
    EXPECT_FALSE(ring.stopRead());
    EXPECT_FALSE(ring.lockHeld());
}

TEST(PacketRing, PartialReadsAndOverlongReads)
{
    ProbedRing ring(64, false, true);
    ASSERT_TRUE(writeFrame(ring, "0123456789"));
    ASSERT_TRUE(writeFrame(ring, "next"));
    ASSERT_EQ(12, ring.havePacket(nullptr, 0));
    Engine::Int32 n = 3;
    char* head = ring.readData(n);
    ASSERT_NE(nullptr, head);
    EXPECT_EQ("012", std::string(head, 3));
    n = 0;
    char* rest = ring.readData(n);
    EXPECT_EQ(7, n);
    EXPECT_EQ("3456789", std::string(rest, 7));
    EXPECT_TRUE(ring.stopRead());

    // Reading only part of a frame still drops all of it.
    ASSERT_TRUE(writeFrame(ring, "third"));
    ASSERT_EQ(6, ring.havePacket(nullptr, 0));
    n = 1;
    ring.readData(n);
    EXPECT_TRUE(ring.stopRead());
    EXPECT_EQ("third", readFrame(ring));

    ASSERT_TRUE(writeFrame(ring, "abc"));
    ASSERT_EQ(5, ring.havePacket(nullptr, 0));
    n = 4;
    EXPECT_EQ(nullptr, ring.readData(n));
    EXPECT_TRUE(ring.isError());
    EXPECT_FALSE(ring.stopRead());
    EXPECT_FALSE(ring.lockHeld());
}

TEST(PacketRing, TcpFrameLimit)
{
    ProbedRing ring(1 << 17, false, true);
    std::string largest(65532, 'L');
    ASSERT_TRUE(ring.startPack(0));
    ring.packData(largest.data(), static_cast<Engine::Int32>(largest.size()));
    EXPECT_EQ(65534, ring.stopPack());
    EXPECT_EQ(largest, readFrame(ring));

    ASSERT_TRUE(ring.startPack(0));
    ring.packData(largest.data(), static_cast<Engine::Int32>(largest.size()));
    ring.packData("!", 1);
    EXPECT_EQ(0, ring.stopPack());
    EXPECT_FALSE(ring.lockHeld());
    EXPECT_FALSE(ring.isError());
    EXPECT_EQ(0, ring.usedSize());
    EXPECT_EQ("<none>", readFrame(ring));
    ASSERT_TRUE(writeFrame(ring, "after"));
    EXPECT_EQ("after", readFrame(ring));
}

TEST(PacketRing, AutoExpandKeepsFramesInOrder)
{
    TcpRing ring(16, true, false);
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        sent.push_back(pattern(static_cast<size_t>(1 + i * 7 % 50), static_cast<char>('a' + i % 20)));
        ASSERT_TRUE(writeFrame(ring, sent.back()));
        if (i % 3 == 0) {
            EXPECT_EQ(sent.front(), readFrame(ring));
            sent.erase(sent.begin());
        }
    }
    EXPECT_GE(ring.capacity(), 512);
    for (const std::string& s : sent) {
        EXPECT_EQ(s, readFrame(ring));
    }
    EXPECT_EQ(0, ring.usedSize());
}

TEST(PacketRing, DatabaseInstanceUsesFourByteHeaders)
{
    Engine::DB::DBPacket ring(64, false, true);
    ASSERT_TRUE(ring.startPack(0));
    ring.packData("record", 6);
    EXPECT_EQ(10u, ring.stopPack());
    EXPECT_EQ(10, ring.usedSize());
    ASSERT_EQ(10u, ring.havePacket(nullptr, 0));
    Engine::Int32 n = 0;
    EXPECT_EQ("record", std::string(ring.readData(n), 6));
    EXPECT_TRUE(ring.stopRead());
}

// Several writers share one ring (the database service's result ring): a
// writer whose frame overflowed is in the error state only until it drops
// that frame (cancelPack), all under the ring's lock. A writer or the reader
// that comes along meanwhile waits for the lock and then works; it must not
// take that passing state for its own and give up (a result lost, or a false
// error line). While the first writer holds its frame, the other side's call
// gets half a second to return: it returns at once only when it read the
// flag without the lock.
// The database service's rings are large (its result ring is 100 MiB) and
// its records small: a ring that moved on after every record would make page
// after page of its buffer resident, a little more with every request.
TEST(PacketRing, AGrowingRingThatEmptiesStartsAgainAtItsBeginning)
{
    Engine::DB::DBPacket ring(4096, true, true);
    const char* first = nullptr;
    for (int i = 0; i < 200; ++i) {
        const std::string record = pattern(100, static_cast<char>('a' + i % 20));
        ASSERT_TRUE(ring.startPack(0));
        ring.packData(record.data(), static_cast<Engine::Int32>(record.size()));
        ASSERT_EQ(104u, ring.stopPack());
        ASSERT_EQ(104u, ring.havePacket(nullptr, 0));
        Engine::Int32 n = 0;
        const char* data = ring.readData(n);
        ASSERT_NE(nullptr, data) << "record " << i;
        EXPECT_EQ(record, std::string(data, static_cast<size_t>(n)));
        if (first == nullptr) {
            first = data;
        }
        ASSERT_EQ(first, data) << "record " << i << " was written further on in the buffer";
        EXPECT_TRUE(ring.stopRead());
    }
    // A ring that still holds a frame keeps its place: nothing is lost.
    ASSERT_TRUE(ring.startPack(0));
    ring.packData("one", 3);
    ASSERT_EQ(7u, ring.stopPack());
    ASSERT_TRUE(ring.startPack(0));
    ring.packData("two", 3);
    ASSERT_EQ(7u, ring.stopPack());
    for (const char* expected : {"one", "two"}) {
        ASSERT_EQ(7u, ring.havePacket(nullptr, 0));
        Engine::Int32 n = 0;
        const char* data = ring.readData(n);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(expected, std::string(data, static_cast<size_t>(n)));
        EXPECT_TRUE(ring.stopRead());
    }
    EXPECT_EQ(0, ring.usedSize());
}

TEST(PacketRing, OtherThreadsWaitOutAWritersPassingErrorState)
{
    const struct {
        const char* what;
        // Run on a thread of its own while the overflowing writer holds its
        // frame; returns what it got.
        std::function<std::string(TcpRing&)> otherSide;
        const char* expected;
        // What the ring holds afterwards.
        const char* left;
    } cases[] = {
        {"second writer", [](TcpRing& ring) { return writeFrame(ring, "second") ? std::string("written") : "refused"; },
         "written", "second"},
        {"reader", [](TcpRing& ring) { return readFrame(ring); }, "kept", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbedRing ring(64, false, true);
        if (std::string(c.what) == "reader") {
            ASSERT_TRUE(writeFrame(ring, "kept"));
        }
        std::promise<void> inFrame;
        std::promise<void> drop;
        bool started = false;
        std::thread overflowing([&] {
            started = ring.startPack(0);
            const std::string tooLong(100, 'x');
            ring.packData(tooLong.data(), static_cast<Engine::Int32>(tooLong.size()));
            inFrame.set_value();
            drop.get_future().wait();
            ring.cancelPack();
        });
        inFrame.get_future().wait();
        EXPECT_TRUE(started);
        EXPECT_TRUE(ring.isError());

        std::future<std::string> other = std::async(std::launch::async, [&] { return c.otherSide(ring); });
        const bool returnedEarly = other.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
        drop.set_value();
        overflowing.join();
        EXPECT_FALSE(returnedEarly) << "did not wait for the lock";
        EXPECT_EQ(c.expected, other.get());
        EXPECT_FALSE(ring.isError());
        EXPECT_FALSE(ring.lockHeld());
        EXPECT_EQ(c.left, readFrame(ring));
    }
}

// One writer thread and one reader thread pass a long sequence of frames of
// varying sizes through a small ring that wraps constantly; every frame
// carries its number and a checksum of its bytes.
TEST(PacketRing, WriterAndReaderThreadsSeeWholeFramesInOrder)
{
    const int kFrames = 200000;
    TcpRing ring(1024, false, true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> timedOut(false);

    std::thread writer([&] {
        std::vector<char> frame(300);
        for (int i = 0; i < kFrames; ++i) {
            int size = 8 + (i * 37) % 280;
            uint32_t sum = 0;
            for (int k = 8; k < size; ++k) {
                frame[static_cast<size_t>(k)] = static_cast<char>(i * 7 + k);
                sum = sum * 31 + static_cast<uint8_t>(frame[static_cast<size_t>(k)]);
            }
            memcpy(&frame[0], &i, 4);
            memcpy(&frame[4], &sum, 4);
            while (!ring.startPack(size + 2)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    timedOut = true;
                    return;
                }
                std::this_thread::yield();
            }
            ring.packData(frame.data(), size);
            ring.stopPack();
        }
    });

    int received = 0;
    bool ok = true;
    char wrap[300];
    while (received < kFrames && ok && !timedOut) {
        unsigned short length = ring.havePacket(wrap, sizeof(wrap));
        if (length == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::yield();
            continue;
        }
        Engine::Int32 n = 0;
        const char* data = ring.readData(n);
        int seq;
        uint32_t sum;
        uint32_t check = 0;
        memcpy(&seq, data, 4);
        memcpy(&sum, data + 4, 4);
        for (int k = 8; k < n; ++k) {
            check = check * 31 + static_cast<uint8_t>(data[k]);
        }
        ok = seq == received && sum == check && n == 8 + (seq * 37) % 280;
        ring.stopRead();
        ++received;
    }
    writer.join();
    EXPECT_TRUE(ok) << "frame " << received - 1;
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(kFrames, received);
}

TEST(Queue, GrowthKeepsOrder)
{
    Engine::Queue<int> queue(2);
    for (int v : {1, 2, 3}) {
        queue.append(v);
    }
    ASSERT_EQ(3, queue.size());
    EXPECT_EQ(1, queue.get());
    EXPECT_EQ(2, queue.get());
    EXPECT_EQ(3, queue.get());
    EXPECT_EQ(0, queue.size());

    // Growth while the oldest item is not at the start of the array.
    Engine::Queue<int> wrapped(3);
    for (int v : {1, 2, 3}) {
        wrapped.append(v);
    }
    EXPECT_EQ(1, wrapped.get());
    EXPECT_EQ(2, wrapped.get());
    for (int v : {4, 5, 6, 7}) {
        wrapped.append(v);
    }
    std::vector<int> out;
    while (wrapped.size() > 0) {
        out.push_back(wrapped.get());
    }
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7}), out);
    wrapped.get();  // empty: changes nothing
    EXPECT_EQ(0, wrapped.size());
}

std::vector<int> walk(const Engine::MultiList<int>& list, int listIndex)
{
    std::vector<int> out;
    for (int i = list.first(listIndex); i >= 0 && out.size() < 1000; i = list.next(i)) {
        out.push_back(i);
    }
    return out;
}

TEST(MultiList, ListsAreNewestFirstAndIndexesStayStable)
{
    Engine::MultiList<int> list(4, 2);
    EXPECT_EQ(0, list.create(0, false));
    EXPECT_EQ(1, list.create(0, false));
    EXPECT_EQ(2, list.create(1, false));
    list[0] = 100;
    list[1] = 101;
    list[2] = 102;
    EXPECT_EQ((std::vector<int>{1, 0}), walk(list, 0));
    EXPECT_EQ((std::vector<int>{2}), walk(list, 1));

    list.remove(1);
    list.remove(1);   // already free: nothing
    list.remove(-1);  // outside the pool: nothing
    list.remove(4);
    EXPECT_EQ((std::vector<int>{0}), walk(list, 0));
    EXPECT_EQ(100, list[0]);
    EXPECT_EQ(102, list[2]);
    EXPECT_EQ(1, list.create(1, false));  // the freed item is reused first
    EXPECT_EQ((std::vector<int>{1, 2}), walk(list, 1));

    EXPECT_EQ(-1, list.create(2, false));
    EXPECT_EQ(3, list.create(0, false));
    EXPECT_EQ(-1, list.create(0, false));  // pool full

    // Growth keeps indexes and values; the new items come in index order.
    EXPECT_EQ(4, list.create(0, true));
    EXPECT_EQ(8, list.size());
    EXPECT_EQ(5, list.create(0, true));
    EXPECT_EQ(100, list[0]);
    EXPECT_EQ(102, list[2]);
    EXPECT_EQ((std::vector<int>{5, 4, 3, 0}), walk(list, 0));

    list.clear();
    EXPECT_EQ((std::vector<int>{}), walk(list, 0));
    EXPECT_EQ(0, list.create(1, false));
}

TEST(MultiList, MoreListsThanItemsNeverHandsAnIndexOutTwice)
{
    // Pools of fewer items than lists, before and after growing.
    const struct {
        int size;
        int lists;
    } shapes[] = {{1, 3}, {2, 5}, {0, 4}, {3, 3}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.size) + " items, " + std::to_string(shape.lists) + " lists");
        Engine::MultiList<int> list(shape.size, shape.lists);
        const int first = list.create(shape.lists - 1, true);
        ASSERT_GE(first, 0);
        list.remove(first);
        list.remove(first);  // already free: nothing
        EXPECT_FALSE(list.isUsed(first));
        std::vector<int> handedOut;
        for (int i = 0; i < 3 * shape.lists; ++i) {
            const int index = list.create(i % shape.lists, true);
            ASSERT_GE(index, 0);
            EXPECT_EQ(handedOut.end(), std::find(handedOut.begin(), handedOut.end(), index)) << "index " << index;
            handedOut.push_back(index);
        }
        size_t walked = 0;
        for (int l = 0; l < shape.lists; ++l) {
            walked += walk(list, l).size();
        }
        EXPECT_EQ(handedOut.size(), walked);
    }
    Engine::MultiList<int> one(1, 3);
    EXPECT_EQ(0, one.create(0, false));
    one.remove(0);
    one.remove(0);
    EXPECT_EQ(0, one.create(0, false));
    EXPECT_EQ(-1, one.create(0, false)) << "the only item is in use";
}

}  // namespace
