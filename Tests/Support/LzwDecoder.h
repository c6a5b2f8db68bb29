#ifndef TESTS_LZWDECODER_H
#define TESTS_LZWDECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A game server's view of the 12-bit LZW code streams the TCP service sends,
// written for the tests from the algorithm alone so that a fault in the
// engine's coder cannot hide on both sides. One object per connection: its
// dictionary lives across streams, as the peer's does.
class LzwDecoder {
public:
    LzwDecoder();

    // Decodes one stream (one frame's payload) and appends its bytes to out.
    // False on a stream that ends before its end code or holds a code that
    // cannot be spelled; the object is then out of step for good.
    bool decode(const uint8_t* data, size_t size, std::string& out);

    // How many times the dictionary was renumbered so far.
    int rebuilds() const { return mRebuilds; }

private:
    // Appends the string of `code` to `out`, last byte first, counting each
    // dictionary code walked. False for a chain that cannot be spelled.
    bool spellReversed(uint32_t code, std::string& out);
    void renumber();

    std::vector<uint16_t> mPrefix;
    std::vector<uint8_t> mLast;
    std::vector<uint16_t> mUses;
    std::vector<uint16_t> mRenamed;
    uint32_t mNext;
    int mRebuilds;
};

#endif
