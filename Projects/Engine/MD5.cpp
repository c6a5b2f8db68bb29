/*
 * Computes an MD5 digest over data given in any number of pieces. update gathers bytes in a
 * 64-byte buffer, runs transform on each full block and keeps the message length in bits. finish
 * adds the padding and the length, then turns the four state words into the 16 digest bytes.
 * digest and toString call finish the first time and return the stored bytes afterwards, so later
 * update calls do not change what they return.
 */
#include "MD5.h"

#include <cstring>

#include "DigestBits.h"
#include "StringUtils.h"

namespace Engine {

MD5::MD5() : _finished(false)
{
    // MD5's standard starting state; the buffer and the digest start zeroed.
    _state[0] = 0x67452301;
    _state[1] = 0xefcdab89;
    _state[2] = 0x98badcfe;
    _state[3] = 0x10325476;
    _count[0] = _count[1] = 0;
    memset(_buffer, 0, sizeof(_buffer));
    memset(_digest, 0, sizeof(_digest));
}

MD5::MD5(const std::string& text) : MD5()
{
    update(text.data(), text.size());
}

void MD5::update(const void* data, size_t length)
{
    const UInt8* input = static_cast<const UInt8*>(data);
    // _count is the message length in bits, split into a low and a high word. index is the number
    // of bytes already waiting in the buffer, which is the byte length mod 64.
    UInt32 index = (_count[0] >> 3) & 0x3f;
    UInt64 bits = static_cast<UInt64>(length) << 3;
    UInt32 low = _count[0] + static_cast<UInt32>(bits);
    // A wrapped low word carries one into the high word.
    if (low < _count[0]) {
        ++_count[1];
    }
    _count[0] = low;
    _count[1] += static_cast<UInt32>(bits >> 32);

    size_t partLength = 64 - index;
    size_t i = 0;
    // Example: 100 bytes into an empty buffer fill and transform one block. The loop finds no
    // second full block, since 64 + 63 is not below 100, and the last 36 bytes wait at the start
    // of the buffer.
    if (length >= partLength) {
        memcpy(&_buffer[index], input, partLength);
        transform(_buffer);
        for (i = partLength; i + 63 < length; i += 64) {
            transform(&input[i]);
        }
        index = 0;
    }
    memcpy(&_buffer[index], &input[i], length - i);
}

void MD5::finish()
{
    UInt8 bits[8];
    // The bit length is saved low byte first, before the padding changes _count.
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<UInt8>(_count[0] >> (8 * i));
        bits[i + 4] = static_cast<UInt8>(_count[1] >> (8 * i));
    }
    static const UInt8 padding[64] = {0x80};
    UInt32 index = (_count[0] >> 3) & 0x3f;
    // Pads to 56 bytes mod 64 so that the 8 length bytes end a block: with 60 bytes waiting, 60
    // padding bytes make 120, and the length brings the total to 128.
    UInt32 padLength = (index < 56) ? (56 - index) : (120 - index);
    update(padding, padLength);
    update(bits, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Each state word is written low byte first.
            _digest[i * 4 + j] = static_cast<UInt8>(_state[i] >> (8 * j));
        }
    }
    _finished = true;
}

const UInt8* MD5::digest()
{
    if (!_finished) {
        finish();
    }
    return _digest;
}

std::string MD5::toString()
{
    return StringUtils::toHex(digest(), 16);
}

void MD5::transform(const UInt8 block[64])
{
    static const UInt32 K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                              14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                              4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    UInt32 x[16];
    // The block is read as sixteen little-endian words.
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<UInt32>(block[i * 4]) | (static_cast<UInt32>(block[i * 4 + 1]) << 8) |
               (static_cast<UInt32>(block[i * 4 + 2]) << 16) | (static_cast<UInt32>(block[i * 4 + 3]) << 24);
    }
    UInt32 a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    for (int i = 0; i < 64; ++i) {
        UInt32 f;
        int g;
        // Four rounds of 16 steps each use their own mixing function and their own order of
        // message words: step 17 uses word 6, step 33 uses word 8 and step 49 uses word 7.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        UInt32 next = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + x[g], S[i]);
        a = next;
    }
    // The block's result is added to the running state rather than replacing it.
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

}  // namespace Engine
