#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Compress.h"
#include "LzwDecoder.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes compressOnce(Engine::Compress& coder, const std::string& text)
{
    Bytes out(static_cast<size_t>(Engine::Compress::maxCompressedSize(static_cast<Engine::Int32>(text.size()))));
    Engine::Int32 n = coder.compress(text.data(), static_cast<Engine::Int32>(text.size()), out.data(),
                                     static_cast<Engine::Int32>(out.size()));
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string decompressOnce(Engine::Compress& coder, const Bytes& stream, Engine::Int32 room = 65536)
{
    std::string out(static_cast<size_t>(room), '\0');
    Engine::Int32 n = coder.decompress(stream.data(), static_cast<Engine::Int32>(stream.size()), &out[0], room);
    if (n < 0) {
        return "<failed>";
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

// Streams worked out by hand from the code table; each row continues the
// dictionary left by the rows before it in the same sequence.
struct GoldenStep {
    std::string input;
    Bytes stream;
};

struct GoldenSequence {
    const char* name;
    std::vector<GoldenStep> steps;
};

const GoldenSequence kGolden[] = {
    // A(041) B(042) AB(101) ABA(103) end, then ABA ABAB(=103+B) ... on the same dictionary.
    {"ABABABA twice",
     {{"ABABABA", {0x04, 0x10, 0x42, 0x10, 0x11, 0x03, 0xFF, 0xF0, 0x00}},
      {"ABABABA", {0x10, 0x31, 0x02, 0x10, 0x2F, 0xFF, 0x00}}}},
    // One code, the end code, and only half of the closing code.
    {"single byte", {{"A", {0x04, 0x1F, 0xFF, 0x00}}}},
    // Two codes: all 12 bits of the closing code are written.
    {"two bytes", {{"AB", {0x04, 0x10, 0x42, 0xFF, 0xF0, 0x00}}}},
    // A(041) AA(101) A(041): 101 is used while the decoder is still defining it.
    {"AAAA", {{"AAAA", {0x04, 0x11, 0x01, 0x04, 0x1F, 0xFF, 0x00}}}},
    // A(041) AA(101): the last code is the one being defined.
    {"AAA", {{"AAA", {0x04, 0x11, 0x01, 0xFF, 0xF0, 0x00}}}},
    // Second stream: AB is known (101), so only its code goes out.
    {"AB then AB", {{"AB", {0x04, 0x10, 0x42, 0xFF, 0xF0, 0x00}}, {"AB", {0x10, 0x1F, 0xFF, 0x00}}}},
};

TEST(Compress, GoldenStreamsEncodeAndDecodeExactly)
{
    for (const GoldenSequence& seq : kGolden) {
        SCOPED_TRACE(seq.name);
        Engine::Compress encoder;
        Engine::Compress decoder;
        LzwDecoder peer;
        for (const GoldenStep& step : seq.steps) {
            EXPECT_EQ(step.stream, compressOnce(encoder, step.input));
            EXPECT_EQ(step.input, decompressOnce(decoder, step.stream));
            std::string peerOut;
            EXPECT_TRUE(peer.decode(step.stream.data(), step.stream.size(), peerOut));
            EXPECT_EQ(step.input, peerOut);
        }
    }
}

TEST(Compress, ArgumentErrorsFail)
{
    char src[4] = {'a', 'b', 'c', 'd'};
    char dst[64];
    struct Case {
        const char* name;
        const void* src;
        Engine::Int32 srcLength;
        void* dst;
        Engine::Int32 dstLength;
    } cases[] = {
        {"null source", nullptr, 4, dst, 64}, {"null destination", src, 4, nullptr, 64},
        {"empty source", src, 0, dst, 64},    {"negative source", src, -1, dst, 64},
        {"negative room", src, 4, dst, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::Compress coder;
        EXPECT_EQ(-1, coder.compress(c.src, c.srcLength, c.dst, c.dstLength));
        EXPECT_EQ(-1, coder.decompress(c.src, c.srcLength, c.dst, c.dstLength));
    }
}

TEST(Compress, OutputThatDoesNotFitFails)
{
    Engine::Compress encoder;
    Bytes out(8);
    // ABABABA needs nine bytes.
    EXPECT_EQ(-1, encoder.compress("ABABABA", 7, out.data(), 8));

    Engine::Compress fresh;
    Bytes stream = compressOnce(fresh, "ABABABA");
    Engine::Compress decoder;
    EXPECT_EQ("<failed>", decompressOnce(decoder, stream, 6));
}

TEST(Compress, DecoderRefusesBrokenStreams)
{
    Engine::Compress encoder;
    Bytes stream = compressOnce(encoder, "ABABABA");
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        // Cut inside the end code.
        {"truncated before the end code", Bytes(stream.begin(), stream.begin() + 6)},
        {"only the first code", Bytes(stream.begin(), stream.begin() + 2)},
        // A first code of 0x101 refers to a string nobody defined.
        {"undefined first code", {0x10, 0x1F, 0xFF, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine::Compress decoder;
        EXPECT_EQ("<failed>", decompressOnce(decoder, c.stream));
        LzwDecoder peer;
        std::string out;
        EXPECT_FALSE(peer.decode(c.stream.data(), c.stream.size(), out));
    }
}

// Game-server sized messages of several kinds, 1 byte to 32 KiB.
std::string makePacket(std::mt19937& rng, int kind)
{
    std::uniform_int_distribution<int> small(1, 400);
    std::uniform_int_distribution<int> large(1, 32 * 1024);
    size_t length = static_cast<size_t>(rng() % 8 == 0 ? large(rng) : small(rng));
    std::string out;
    switch (kind % 4) {
    case 0: {  // random bytes
        for (size_t i = 0; i < length; ++i) {
            out.push_back(static_cast<char>(rng() & 0xFF));
        }
        break;
    }
    case 1: {  // JSON-like records
        while (out.size() < length) {
            out += "{\"ServerID\":" + std::to_string(rng() % 500) + ",\"Account\":\"player" +
                   std::to_string(rng() % 100000) + "\",\"Money\":" + std::to_string(rng() % 10000) + "},";
        }
        out.resize(length);
        break;
    }
    case 2: {  // text over a small alphabet, long repeats
        const char* words[] = {"mail ", "item ", "kick ", "ban ", "notice ", "vip "};
        while (out.size() < length) {
            out += words[rng() % 6];
        }
        out.resize(length);
        break;
    }
    default: {  // one byte repeated
        out.assign(length, static_cast<char>(rng() & 0xFF));
        break;
    }
    }
    return out;
}

TEST(Compress, LongMixedSequenceStaysInStepAcrossRebuilds)
{
    Engine::Compress encoder;
    Engine::Compress decoder;
    LzwDecoder peer;
    std::mt19937 rng(12345);
    Bytes stream(static_cast<size_t>(Engine::Compress::maxCompressedSize(32 * 1024)));
    std::string decoded(32 * 1024, '\0');
    for (int i = 0; i < 6000; ++i) {
        std::string packet = makePacket(rng, i);
        Engine::Int32 n = encoder.compress(packet.data(), static_cast<Engine::Int32>(packet.size()), stream.data(),
                                           static_cast<Engine::Int32>(stream.size()));
        ASSERT_GT(n, 0) << "packet " << i;
        ASSERT_LE(n, Engine::Compress::maxCompressedSize(static_cast<Engine::Int32>(packet.size())));
        Engine::Int32 m = decoder.decompress(stream.data(), n, &decoded[0], static_cast<Engine::Int32>(decoded.size()));
        ASSERT_EQ(static_cast<Engine::Int32>(packet.size()), m) << "packet " << i;
        ASSERT_EQ(0, packet.compare(0, packet.size(), decoded.data(), static_cast<size_t>(m))) << "packet " << i;
        std::string peerOut;
        ASSERT_TRUE(peer.decode(stream.data(), static_cast<size_t>(n), peerOut)) << "packet " << i;
        ASSERT_EQ(packet, peerOut) << "packet " << i;
    }
    EXPECT_GT(peer.rebuilds(), 200);
}

// A code used 65,536 times between two rebuilds wraps its 16-bit use count
// to zero and is dropped by the next rebuild, while longer strings built on
// it survive with a stale prefix number. Both directions must agree on that.
TEST(Compress, UseCountWrapKeepsBothSidesInStep)
{
    Engine::Compress encoder;
    Engine::Compress decoder;
    LzwDecoder peer;
    std::mt19937 rng(99);
    Bytes stream(64 * 1024);
    std::string decoded(64 * 1024, '\0');
    auto roundTrip = [&](const std::string& packet) {
        Engine::Int32 n = encoder.compress(packet.data(), static_cast<Engine::Int32>(packet.size()), stream.data(),
                                           static_cast<Engine::Int32>(stream.size()));
        ASSERT_GT(n, 0);
        Engine::Int32 m = decoder.decompress(stream.data(), n, &decoded[0], static_cast<Engine::Int32>(decoded.size()));
        ASSERT_EQ(packet, decoded.substr(0, static_cast<size_t>(m > 0 ? m : 0)));
        std::string peerOut;
        ASSERT_TRUE(peer.decode(stream.data(), static_cast<size_t>(n), peerOut));
        ASSERT_EQ(packet, peerOut);
    };
    // ABC (259) is walked through AB (257); AB's count ends at 2 + 65,534,
    // which wraps to 0, while ABC's stays 1.
    roundTrip("ABCABC");
    for (int i = 0; i < 65534; ++i) {
        roundTrip("AB");
    }
    // Fill the dictionary without touching AB until it is rebuilt.
    int rebuildsBefore = peer.rebuilds();
    for (int i = 0; peer.rebuilds() == rebuildsBefore; ++i) {
        ASSERT_LT(i, 10000);
        std::string packet = makePacket(rng, i % 3);
        for (char& ch : packet) {
            if (ch == 'A') {
                ch = 'a';
            }
        }
        roundTrip(packet);
    }
    for (int i = 0; i < 40 || peer.rebuilds() < rebuildsBefore + 4; ++i) {
        ASSERT_LT(i, 10000);
        roundTrip(makePacket(rng, i % 3) + "ABCABCAB");
    }
}

}  // namespace
