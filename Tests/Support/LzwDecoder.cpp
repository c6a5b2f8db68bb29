/*
 * Decodes 12-bit LZW code streams, read most significant bit first, against a dictionary that
 * lasts across calls. Codes up to 256 spell one byte, codes from 257 name entries, and 4095 ends a
 * stream. Each entry is a prefix code plus a last byte, so spellReversed() walks a chain backwards
 * and decode() reverses the result. Every walk counts uses per entry. When the next entry number
 * passes 4094, renumber() keeps only the entries used since the last renumbering, packed from 257
 * in their old order, and the next code starts without a previous string.
 */
#include "LzwDecoder.h"

#include <algorithm>

namespace {

const uint32_t kFirstEntry = 257;
const uint32_t kLastEntry = 4094;
const uint32_t kEnd = 4095;
const size_t kTableSize = 5021;
const size_t kLongestString = 4096;

// Reads 12-bit codes, most significant bit first.
class CodeReader {
public:
    CodeReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // False when the input ends inside a code.
    bool next(uint32_t& code)
    {
        // Needs the byte that holds the code's last bit: at bit 24 of 3 bytes, (24 + 19) / 8 = 5 >
        // 3, so the call fails.
        if ((mBitPos + 12 + 7) / 8 > mSize) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 12; ++i, ++mBitPos) {
            // Bit 0 of a byte is its most significant one.
            uint32_t bit = (mData[mBitPos / 8] >> (7 - mBitPos % 8)) & 1u;
            code = (code << 1) | bit;
        }
        return true;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mBitPos = 0;
};

}  // namespace

// mRenamed starts as the identity, so codes up to 256, which are never counted, keep their
// numbers.
LzwDecoder::LzwDecoder()
    : mPrefix(kTableSize, 0xFFFF), mLast(kTableSize, 0xFF), mUses(kTableSize, 0), mRenamed(kTableSize),
      mNext(kFirstEntry), mRebuilds(0)
{
    for (size_t i = 0; i < kTableSize; ++i) {
        mRenamed[i] = static_cast<uint16_t>(i);
    }
}

bool LzwDecoder::spellReversed(uint32_t code, std::string& out)
{
    size_t steps = 0;
    while (code > 256) {
        // The step bound stops a chain that loops back on itself.
        if (code >= kTableSize || ++steps > kLongestString) {
            return false;
        }
        out.push_back(static_cast<char>(mLast[code]));
        ++mUses[code];
        code = mPrefix[code];
    }
    // Every chain ends in a single-byte code.
    out.push_back(static_cast<char>(code & 0xFF));
    return true;
}

// Entries used since the last renumbering keep their order and are numbered
// again from 257; the others are forgotten.
void LzwDecoder::renumber()
{
    // Copies are needed because packed entries overwrite numbers at or below ones not yet read.
    std::vector<uint16_t> prefix = mPrefix;
    std::vector<uint8_t> last = mLast;
    mNext = kFirstEntry;
    for (uint32_t old = 0; old <= kLastEntry; ++old) {
        if (mUses[old] == 0) {
            continue;
        }
        // A kept entry's prefix was counted by the same walks, so in a consistent table it is
        // renamed before the entries that point to it.
        mRenamed[old] = static_cast<uint16_t>(mNext);
        mPrefix[mNext] = mRenamed[prefix[old]];
        mLast[mNext] = last[old];
        ++mNext;
    }
    // Counting starts again, so the next renumbering keeps only entries used after this one.
    std::fill(mUses.begin(), mUses.end(), 0);
    ++mRebuilds;
}

bool LzwDecoder::decode(const uint8_t* data, size_t size, std::string& out)
{
    CodeReader reader(data, size);
    bool havePrevious = false;
    uint32_t previous = 0;
    for (;;) {
        uint32_t code;
        if (!reader.next(code)) {
            return false;
        }
        if (code == kEnd) {
            break;
        }
        std::string reversed;
        // Previous "ab" with a code not defined yet spells "ab" plus its first byte, "aba".
        if (code >= mNext) {
            // Defined by this very code: the previous string and its own first byte.
            if (!havePrevious) {
                return false;
            }
            if (code > 256) {
                // Counts the entry about to be created at mNext.
                ++mUses[code];
            }
            std::string previousReversed;
            if (!spellReversed(previous, previousReversed)) {
                return false;
            }
            // The previous string's first byte, pushed first so that it ends up as the last byte
            // after reversal.
            reversed.push_back(previousReversed.back());
            reversed += previousReversed;
        } else if (!spellReversed(code, reversed)) {
            return false;
        }
        out.append(reversed.rbegin(), reversed.rend());
        if (havePrevious) {
            // The new entry is the previous string plus the current string's first byte, which is
            // the last character of reversed.
            mPrefix[mNext] = static_cast<uint16_t>(previous);
            mLast[mNext] = static_cast<uint8_t>(reversed.back());
            ++mNext;
            // Once number 4094 is given out, renumbering frees numbers, and the next code gets no
            // entry of its own.
            if (mNext > kLastEntry) {
                renumber();
                havePrevious = false;
                continue;
            }
        }
        previous = code;
        havePrevious = true;
    }
    if (mNext > kLastEntry) {
        renumber();
    }
    return true;
}
