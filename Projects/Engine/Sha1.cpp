/*
 * Computes a SHA-1 digest incrementally. Bytes fill a 64-byte block, and each full block is mixed
 * into the five-word state mH. A 64-bit message bit count is kept alongside. get_digest pads the
 * message and appends the bit count, which must be called once, after every processBytes call.
 */
#include "Sha1.h"

#include <cstring>

#include "DigestBits.h"

namespace Engine {

Sha1::Sha1() : mBlockByteIndex(0), mBitCountLow(0), mBitCountHigh(0)
{
    mH[0] = 0x67452301;
    mH[1] = 0xefcdab89;
    mH[2] = 0x98badcfe;
    mH[3] = 0x10325476;
    mH[4] = 0xc3d2e1f0;
    memset(mBlock, 0, sizeof(mBlock));
}

// Every 64th byte triggers the compression of the block just filled.
void Sha1::processByte(UInt8 byte)
{
    mBlock[mBlockByteIndex++] = byte;
    if (mBlockByteIndex == 64) {
        mBlockByteIndex = 0;
        processBlock();
    }
}

void Sha1::processBytes(const void* data, size_t length)
{
    const UInt8* bytes = static_cast<const UInt8*>(data);
    for (size_t i = 0; i < length; ++i) {
        processByte(bytes[i]);
    }
    // The bit count is kept in two 32-bit halves whatever size_t's width.
    UInt64 total = (static_cast<UInt64>(mBitCountHigh) << 32 | mBitCountLow) + (static_cast<UInt64>(length) << 3);
    mBitCountLow = static_cast<UInt32>(total);
    mBitCountHigh = static_cast<UInt32>(total >> 32);
}

// The padding is 0x80, then zeros until the block index reaches 56, then the big-endian 64-bit bit
// count. This fills the block to exactly 64 bytes.
const UInt32* Sha1::get_digest()
{
    UInt32 high = static_cast<UInt32>(mBitCountHigh);
    UInt32 low = static_cast<UInt32>(mBitCountLow);
    processByte(0x80);
    while (mBlockByteIndex != 56) {
        processByte(0);
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        processByte(static_cast<UInt8>(high >> shift));
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        processByte(static_cast<UInt8>(low >> shift));
    }
    return mH;
}

void Sha1::processBlock()
{
    UInt32 w[80];
    // Message words are read big-endian, four bytes each.
    for (int i = 0; i < 16; ++i) {
        w[i] = (static_cast<UInt32>(mBlock[i * 4]) << 24) | (static_cast<UInt32>(mBlock[i * 4 + 1]) << 16) |
               (static_cast<UInt32>(mBlock[i * 4 + 2]) << 8) | static_cast<UInt32>(mBlock[i * 4 + 3]);
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    UInt32 a = mH[0], b = mH[1], c = mH[2], d = mH[3], e = mH[4];
    for (int i = 0; i < 80; ++i) {
        UInt32 f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        UInt32 temp = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    mH[0] += a;
    mH[1] += b;
    mH[2] += c;
    mH[3] += d;
    mH[4] += e;
}

}  // namespace Engine
