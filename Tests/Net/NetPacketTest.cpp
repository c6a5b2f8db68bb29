#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Net/NetPacket.h"

namespace {

using Engine::Int32;
using Engine::Net::NetPacket;

// A receive ring whose buffer starts out zeroed.
class ZeroedRing : public NetPacket {
public:
    explicit ZeroedRing(Int32 size) : NetPacket(size, nullptr) { memset(mData, 0, static_cast<size_t>(mSize)); }
};

// Length of the k-th frame of the stream, header included: 3 to 202 bytes,
// so that frame boundaries fall everywhere in the ring from lap to lap.
unsigned short frameLength(long k)
{
    return static_cast<unsigned short>(3 + (k * 7919) % 200);
}

// A receive ring used by three threads at once, as in the service: the socket
// side appends the byte stream raw, in pieces that split headers; the
// application opens, reads and drops frames as fast as they come, so the ring
// is empty again and again; a third thread keeps looking at the oldest
// frame's length, as the connection-closing checks do. Payload bytes are
// zero and the ring starts zeroed, so a look at bytes outside the stored
// frames shows a length below 3. Every look must find the length of a frame
// that was the oldest at some moment of that look.
TEST(NetPacketRing, LookingAtTheOldestFrameWhileTheReaderDrainsIt)
{
    const Int32 kRingSize = 1024;
    // Enough frames to cycle the ring thousands of times; the deadline only
    // keeps a broken ring from hanging the suite.
    const long kFrames = 20000;
    const auto kBudget = std::chrono::seconds(120);
    ZeroedRing ring(kRingSize);

    std::atomic<long> consumed(0);
    std::atomic<bool> done(false);
    std::atomic<long> looks(0);
    std::atomic<long> badLooks(0);
    std::atomic<long> firstBad(-1);
    std::atomic<long> readErrors(0);
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    std::atomic<long> written(0);

    std::thread writer([&] {
        std::string stream;
        size_t at = 0;
        long next = 0;
        Int32 piece = 1;
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            if (at == stream.size()) {
                if (next == kFrames) {
                    break;
                }
                stream.assign(frameLength(next), '\0');
                unsigned short length = frameLength(next);
                memcpy(&stream[0], &length, sizeof(length));
                at = 0;
                ++next;
            }
            if (ring.freeSize() <= 0) {
                std::this_thread::yield();
                continue;
            }
            Int32 room = 0;
            char* buffer = ring.getBuffer(room);
            if (buffer == nullptr) {
                continue;
            }
            // Pieces of 1 to 7 bytes: headers are split as often as not.
            Int32 n = std::min<Int32>({room, piece, static_cast<Int32>(stream.size() - at)});
            memcpy(buffer, stream.data() + at, static_cast<size_t>(n));
            ring.addBuffer(n);
            at += static_cast<size_t>(n);
            piece = piece % 7 + 1;
            if (at == stream.size()) {
                written.store(next);
            }
        }
    });

    std::thread reader([&] {
        char wrapped[256];
        while (!done.load() && std::chrono::steady_clock::now() < deadline) {
            long k = consumed.load();
            if (k == kFrames) {
                break;
            }
            unsigned short length = ring.havePacket(wrapped, sizeof(wrapped));
            if (length == 0) {
                continue;
            }
            Int32 n = 0;
            if (length != frameLength(k) || ring.readData(n) == nullptr) {
                readErrors.fetch_add(1);
            }
            ring.stopRead();
            consumed.store(k + 1);
        }
        done.store(true);
    });

    std::thread looker([&] {
        while (!done.load()) {
            long before = consumed.load();
            unsigned short length = 0;
            Int32 stored = 0;
            bool found = ring.peekFrame(length, stored);
            long after = consumed.load();
            looks.fetch_add(1);
            if (!found) {
                continue;
            }
            // The oldest frame during the look was one of before .. after
            // (after + 1 when the reader had dropped one but not counted it).
            bool match = false;
            for (long k = before; k <= after + 1 && k < kFrames && !match; ++k) {
                match = length == frameLength(k);
            }
            if (!match) {
                if (badLooks.fetch_add(1) == 0) {
                    firstBad.store(static_cast<long>(length));
                }
            }
        }
    });

    writer.join();
    reader.join();
    done.store(true);
    looker.join();

    EXPECT_EQ(0, readErrors.load());
    EXPECT_EQ(0, badLooks.load()) << "of " << looks.load() << " looks; first length seen " << firstBad.load();
    EXPECT_EQ(kFrames, consumed.load()) << "written " << written.load();
    EXPECT_GT(looks.load(), 1000);
}

}  // namespace
