/*
 * An LZW coder with fixed-width codes. A hash table maps a (prefix code, byte) pair to the code
 * naming that string, and compress and decompress grow the same dictionary as they go. The
 * dictionary and use counts stay in the object between calls, and only the bit buffer and stream
 * positions reset. A decoder therefore keeps in step only by reading streams in the order the
 * encoder wrote them. Once codes pass MaxCode, rebuildDictTable keeps just the codes used since
 * the last rebuild and renumbers them from MinCode, with mMap carrying old numbers to new.
 */
#include "CompressImpl.h"

#include <cstring>

namespace Engine {

namespace {

// decompress reads this code back as the end of the stream.
const UInt32 kEndCode = static_cast<UInt32>(MaxValue);
// inputCode returns this when input ends before a whole code.
const UInt32 kNoCode = InvalidWord;
// The doubling walk of the rebuild repeats after at most 1,004 slots (the
// order of 2 modulo 5021); past this many probes it is known to be full.
const Int32 kRebuildProbeLimit = 1005;

}  // namespace

// mMap starts as the identity, so a prefix that a rebuild does not renumber keeps its own code.
CompressImpl::CompressImpl()
    : mBitCount(0), mBitBuffer(0), mNextCode(MinCode), mOut(nullptr), mOutLength(0), mOutPos(0), mIn(nullptr),
      mInLength(0), mInPos(0)
{
    for (Int32 i = 0; i < HashTableSize; ++i) {
        mCodeValue[i] = InvalidWord;
        mPrefixCode[i] = InvalidWord;
        mFreq[i] = 0;
        mAppendChar[i] = InvalidByte;
        mMap[i] = static_cast<UInt16>(i);
    }
    memset(mDecodeStack, 0, sizeof(mDecodeStack));
}

// Open addressing with a fixed step: the step is chosen once from the first
// slot, and 5021 being prime every slot is reached.
Int32 CompressImpl::findHashIndex(UInt32 prefix, UInt32 byte) const
{
    // With 5021 slots, a first index of 4000 gives step 1021 and probes 4000, 2979, 1958 and so
    // on. The loop ends on an empty slot, where the caller may insert, or on the slot already
    // naming this pair.
    Int32 index = static_cast<Int32>((byte << HashingShift) ^ prefix);
    Int32 step = index == 0 ? 1 : HashTableSize - index;
    for (;;) {
        UInt16 code = mCodeValue[index];
        if (code == InvalidWord || (mPrefixCode[code] == prefix && mAppendChar[code] == byte)) {
            return index;
        }
        index -= step;
        if (index < 0) {
            index += HashTableSize;
        }
    }
}

// Codes go most significant bit first, each right after the previous one.
bool CompressImpl::outputCode(UInt32 code)
{
    mBitBuffer |= code << (32 - CodeBits - mBitCount);
    mBitCount = static_cast<UInt8>(mBitCount + CodeBits);
    while (mBitCount >= 8) {
        // When dst fills, false is returned with earlier bytes already written, and compress then
        // gives up with InvalidDWord.
        if (mOutPos >= mOutLength) {
            return false;
        }
        mOut[mOutPos++] = static_cast<UInt8>(mBitBuffer >> 24);
        mBitBuffer <<= 8;
        mBitCount = static_cast<UInt8>(mBitCount - 8);
    }
    return true;
}

UInt32 CompressImpl::inputCode()
{
    while (mBitCount < CodeBits) {
        if (mInPos >= mInLength) {
            return kNoCode;
        }
        // Each byte is placed right below the bits still held, mirroring outputCode, until a whole
        // code sits at the top.
        mBitBuffer |= static_cast<UInt32>(mIn[mInPos++]) << (24 - mBitCount);
        mBitCount = static_cast<UInt8>(mBitCount + 8);
    }
    UInt32 code = mBitBuffer >> (32 - CodeBits);
    mBitBuffer <<= CodeBits;
    mBitCount = static_cast<UInt8>(mBitCount - CodeBits);
    return code;
}

Int32 CompressImpl::decodeString(Int32 depth, UInt32 code)
{
    // Codes above 256 are dictionary entries. Each step pushes an entry's last byte and moves to
    // its prefix, so the stack holds the string back to front, and the final code is itself the
    // first byte.
    while (code > 256) {
        // A code past the tables or a chain longer than the stack fails instead of reading or
        // writing out of range.
        if (code >= static_cast<UInt32>(HashTableSize) || depth >= DecodeStackSize) {
            return -1;
        }
        mDecodeStack[depth++] = mAppendChar[code];
        // Every code on the chain counts as used, which decides what survives the next rebuild.
        ++mFreq[code];
        code = mPrefixCode[code];
    }
    if (depth >= DecodeStackSize) {
        return -1;
    }
    mDecodeStack[depth++] = static_cast<UInt8>(code);
    return depth;
}

void CompressImpl::rebuildDictTable()
{
    UInt16 oldPrefix[HashTableSize];
    UInt8 oldAppend[HashTableSize];
    memcpy(oldPrefix, mPrefixCode, sizeof(oldPrefix));
    memcpy(oldAppend, mAppendChar, sizeof(oldAppend));
    mNextCode = MinCode;
    for (Int32 i = 0; i < HashTableSize; ++i) {
        mCodeValue[i] = InvalidWord;
    }

    // Old codes are walked upward, and survivors keep their order, so a code's prefix was
    // renumbered earlier in this loop and mMap[oldPrefix[i]] already holds its new number.
    for (Int32 i = 0; i <= MaxCode; ++i) {
        // Codes unused since the last rebuild are dropped; survivors get consecutive codes from
        // MinCode.
        if (mFreq[i] == 0) {
            continue;
        }
        UInt32 prefix = mMap[oldPrefix[i]];
        UInt32 byte = oldAppend[i];
        Int32 start = static_cast<Int32>((byte << HashingShift) ^ prefix);
        Int32 index = start;
        Int32 probes = 1;
        while (mCodeValue[index] != InvalidWord && probes < kRebuildProbeLimit) {
            // The next probe doubles the index modulo HashTableSize, so 1000 goes to 2000 and 3000
            // to 979. Slot 0 would stay at 0 under doubling, so it moves to the last slot instead.
            if (index == 0) {
                index = HashTableSize - 1;
            } else {
                index = 2 * index - HashTableSize;
                if (index < 0) {
                    index += HashTableSize;
                }
            }
            ++probes;
        }
        // Every slot of the doubling cycle is taken: take the first free slot
        // upward from the first probe. Both directions apply the same rule,
        // and at most 3,838 of the 5,021 slots are ever in use.
        if (mCodeValue[index] != InvalidWord) {
            index = start;
            while (mCodeValue[index] != InvalidWord) {
                index = index + 1 == HashTableSize ? 0 : index + 1;
            }
        }
        mCodeValue[index] = mNextCode;
        mMap[i] = mNextCode;
        mPrefixCode[mNextCode] = static_cast<UInt16>(prefix);
        mAppendChar[mNextCode] = static_cast<UInt8>(byte);
        ++mNextCode;
    }
    // Counts restart so the next rebuild keeps only codes used after this one.
    for (Int32 i = 0; i < HashTableSize; ++i) {
        mFreq[i] = 0;
    }
}

Int32 CompressImpl::compress(const UInt8* src, Int32 srcLength, UInt8* dst, Int32 dstLength)
{
    // Empty input is refused; zero bytes produce no stream.
    if (src == nullptr || dst == nullptr || srcLength <= 0 || dstLength < 0) {
        return InvalidDWord;
    }
    mOut = dst;
    mOutLength = dstLength;
    mOutPos = 0;
    // Only the bit packer restarts; the dictionary carries over from earlier calls.
    mBitBuffer = 0;
    mBitCount = 0;

    // current holds the code of the longest match so far. For "abab" it emits a, b and then the
    // code of "ab", adding "ab" and "ba" along the way.
    UInt32 current = src[0];
    for (Int32 i = 1; i < srcLength; ++i) {
        UInt32 byte = src[i];
        Int32 index = findHashIndex(current, byte);
        UInt16 code = mCodeValue[index];
        if (code != InvalidWord) {
            current = code;
            // A code is counted each time a match is extended through it.
            ++mFreq[code];
            continue;
        }
        if (!outputCode(current)) {
            return InvalidDWord;
        }
        // Once codes are used up, this pair is not added; the rebuild frees codes for later
        // misses.
        if (mNextCode <= MaxCode) {
            mCodeValue[index] = mNextCode;
            mPrefixCode[mNextCode] = static_cast<UInt16>(current);
            mAppendChar[mNextCode] = static_cast<UInt8>(byte);
            ++mNextCode;
        } else {
            rebuildDictTable();
        }
        // The match restarts at the byte that broke it.
        current = byte;
    }
    // The closing 0 code only pushes the end code's last bits out.
    if (!outputCode(current) || !outputCode(kEndCode) || !outputCode(0)) {
        return InvalidDWord;
    }
    // A dictionary that filled during the last steps is rebuilt now, so the next call starts with
    // free codes; decompress ends the same way.
    if (mNextCode > MaxCode) {
        rebuildDictTable();
    }
    return mOutPos;
}

Int32 CompressImpl::decompress(const UInt8* src, Int32 srcLength, UInt8* dst, Int32 dstLength)
{
    if (src == nullptr || dst == nullptr || srcLength <= 0 || dstLength < 0) {
        return InvalidDWord;
    }
    mIn = src;
    mInLength = srcLength;
    mInPos = 0;
    mBitBuffer = 0;
    mBitCount = 0;

    Int32 written = 0;
    bool havePrevious = false;
    UInt32 previous = 0;
    UInt8 firstByte = 0;
    for (;;) {
        UInt32 code = inputCode();
        if (code == kEndCode) {
            break;
        }
        if (code == kNoCode) {
            return InvalidDWord;
        }
        Int32 depth;
        if (code >= mNextCode) {
            // The code being defined by this very step: the previous string
            // followed by its own first byte.
            if (!havePrevious) {
                return InvalidDWord;
            }
            if (code > 256) {
                ++mFreq[code];
            }
            // firstByte goes to the bottom of the stack, which is popped last, so it becomes the
            // final byte written after the previous string.
            mDecodeStack[0] = firstByte;
            depth = decodeString(1, previous);
        } else {
            depth = decodeString(0, code);
        }
        if (depth < 0) {
            return InvalidDWord;
        }
        // The top of the stack is this string's first byte, kept for the next entry and for the
        // case above.
        firstByte = mDecodeStack[depth - 1];
        // The whole string must fit before any of it is written.
        if (depth > dstLength - written) {
            return InvalidDWord;
        }
        while (depth > 0) {
            dst[written++] = mDecodeStack[--depth];
        }
        // The decoder adds each entry one code later than the encoder: the previous string plus
        // the first byte of the current one.
        if (havePrevious) {
            Int32 index = findHashIndex(previous, firstByte);
            if (mCodeValue[index] == InvalidWord) {
                mCodeValue[index] = mNextCode;
            }
            mPrefixCode[mNextCode] = static_cast<UInt16>(previous);
            mAppendChar[mNextCode] = firstByte;
            ++mNextCode;
            // The dictionary is rebuilt as soon as the last code is taken. The next code read adds
            // no entry, since no previous string is left to extend.
            if (mNextCode > MaxCode) {
                rebuildDictTable();
                havePrevious = false;
                continue;
            }
        }
        previous = code;
        havePrevious = true;
    }
    if (mNextCode > MaxCode) {
        rebuildDictTable();
    }
    return written;
}

}  // namespace Engine
