#include "StringUtils.h"

#include <uuid/uuid.h>

#include <cstring>

namespace Engine {

namespace {

const char kHexDigits[] = "0123456789abcdef";
const char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int kB64LineLength = 76;

std::string toHex(const UInt8* bytes, size_t count)
{
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0x0f];
    }
    return out;
}

// Value of one Base64 character; anything outside the alphabet reads as 0.
UInt8 b64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') {
        return static_cast<UInt8>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<UInt8>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<UInt8>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return 0;
}

inline UInt32 rotl(UInt32 x, int n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace

// ---- MD5 ------------------------------------------------------------------

MD5::MD5() : _finished(false)
{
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
    UInt32 index = (_count[0] >> 3) & 0x3f;
    UInt64 bits = static_cast<UInt64>(length) << 3;
    UInt32 low = _count[0] + static_cast<UInt32>(bits);
    if (low < _count[0]) {
        ++_count[1];
    }
    _count[0] = low;
    _count[1] += static_cast<UInt32>(bits >> 32);

    size_t partLength = 64 - index;
    size_t i = 0;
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
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<UInt8>(_count[0] >> (8 * i));
        bits[i + 4] = static_cast<UInt8>(_count[1] >> (8 * i));
    }
    static const UInt8 padding[64] = {0x80};
    UInt32 index = (_count[0] >> 3) & 0x3f;
    UInt32 padLength = (index < 56) ? (56 - index) : (120 - index);
    update(padding, padLength);
    update(bits, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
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
    return toHex(digest(), 16);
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
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<UInt32>(block[i * 4]) | (static_cast<UInt32>(block[i * 4 + 1]) << 8) |
               (static_cast<UInt32>(block[i * 4 + 2]) << 16) | (static_cast<UInt32>(block[i * 4 + 3]) << 24);
    }
    UInt32 a = _state[0], b = _state[1], c = _state[2], d = _state[3];
    for (int i = 0; i < 64; ++i) {
        UInt32 f;
        int g;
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
    _state[0] += a;
    _state[1] += b;
    _state[2] += c;
    _state[3] += d;
}

// ---- SHA-1 ----------------------------------------------------------------

Sha1::Sha1() : mBlockByteIndex(0), mBitCountLow(0), mBitCountHigh(0)
{
    mH[0] = 0x67452301;
    mH[1] = 0xefcdab89;
    mH[2] = 0x98badcfe;
    mH[3] = 0x10325476;
    mH[4] = 0xc3d2e1f0;
    memset(mBlock, 0, sizeof(mBlock));
}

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

// ---- StringUtils ----------------------------------------------------------

std::string StringUtils::calMD5(const std::string& text)
{
    return MD5(text).toString();
}

std::string StringUtils::sha1(const std::string& text)
{
    Sha1 state;
    state.processBytes(text.data(), text.size());
    const UInt32* words = state.get_digest();
    UInt8 bytes[20];
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            bytes[i * 4 + j] = static_cast<UInt8>(words[i] >> (24 - 8 * j));
        }
    }
    return toHex(bytes, sizeof(bytes));
}

bool StringUtils::constantTimeEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::string StringUtils::genUUID()
{
    uuid_t id;
    uuid_generate(id);
    return toHex(id, sizeof(id));
}

std::string StringUtils::b64Encode(const unsigned char* data, Int32 length)
{
    std::string out;
    if (data == nullptr || length <= 0) {
        return out;
    }
    out.reserve(static_cast<size_t>(length) / 3 * 4 + static_cast<size_t>(length) / 57 * 2 + 4);
    int lineCount = 0;
    Int32 i = 0;
    for (; i + 2 < length; i += 3) {
        UInt32 group = (static_cast<UInt32>(data[i]) << 16) | (static_cast<UInt32>(data[i + 1]) << 8) | data[i + 2];
        out += kB64Alphabet[(group >> 18) & 0x3f];
        out += kB64Alphabet[(group >> 12) & 0x3f];
        out += kB64Alphabet[(group >> 6) & 0x3f];
        out += kB64Alphabet[group & 0x3f];
        lineCount += 4;
        if (lineCount == kB64LineLength) {
            out += "\r\n";
            lineCount = 0;
        }
    }
    Int32 left = length - i;
    if (left == 1) {
        UInt32 group = static_cast<UInt32>(data[i]) << 16;
        out += kB64Alphabet[(group >> 18) & 0x3f];
        out += kB64Alphabet[(group >> 12) & 0x3f];
        out += "==";
    } else if (left == 2) {
        UInt32 group = (static_cast<UInt32>(data[i]) << 16) | (static_cast<UInt32>(data[i + 1]) << 8);
        out += kB64Alphabet[(group >> 18) & 0x3f];
        out += kB64Alphabet[(group >> 12) & 0x3f];
        out += kB64Alphabet[(group >> 6) & 0x3f];
        out += '=';
    }
    return out;
}

std::string StringUtils::b64Decode(const char* text, Int32 length, Int32& outLength)
{
    std::string out;
    if (text == nullptr || length <= 0) {
        return out;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    Int32 pos = 0;
    Int32 consumed = 0;
    // Every position consumed was counted, so pos never passes consumed.
    while (consumed < length) {
        if (in[pos] == '\r' || in[pos] == '\n') {
            ++pos;
            ++consumed;
            continue;
        }
        // A group cut short by the end of the input ends there, as at a "=".
        UInt8 c0 = b64Value(in[pos++]);
        UInt8 c1 = pos < length ? b64Value(in[pos++]) : 0;
        out += static_cast<char>((c0 << 2) | (c1 >> 4));
        ++outLength;
        if (pos < length && in[pos] != '=') {
            UInt8 c2 = b64Value(in[pos++]);
            out += static_cast<char>(((c1 & 0x0f) << 4) | (c2 >> 2));
            ++outLength;
            if (pos < length && in[pos] != '=') {
                UInt8 c3 = b64Value(in[pos++]);
                out += static_cast<char>(((c2 & 0x03) << 6) | c3);
                ++outLength;
            }
        }
        consumed += 4;
    }
    return out;
}

void StringUtils::splitString(const std::string& str, const std::string& delimiters, std::vector<std::string>& tokens)
{
    size_t start = 0;
    for (;;) {
        size_t end = str.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            tokens.push_back(str.substr(start));
            return;
        }
        tokens.push_back(str.substr(start, end - start));
        start = end + 1;
    }
}

std::string StringUtils::customRemove(std::string& str, char c)
{
    std::string out;
    out.reserve(str.size());
    for (char ch : str) {
        if (ch != c) {
            out += ch;
        }
    }
    return out;
}

}  // namespace Engine
