/*
 * Provides string helpers: hex encoding, MD5 and SHA-1 hex digests, a length-checked comparison,
 * UUIDs, Base64 encoding and decoding, splitting and character removal. The SHA-1 path feeds Sha1,
 * unpacks its five words big-endian into 20 bytes and hex-encodes them.
 */
#include "StringUtils.h"

#include <uuid/uuid.h>

#include "MD5.h"
#include "Sha1.h"

namespace Engine {

namespace {

const char kHexDigits[] = "0123456789abcdef";
const char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int kB64LineLength = 76;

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

}  // namespace

// Uses lowercase digits, high nibble first. For example, byte 0xa5 becomes "a5".
std::string StringUtils::toHex(const UInt8* bytes, size_t count)
{
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0x0f];
    }
    return out;
}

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

// Strings of different lengths return at once. Equal-length strings are compared over every byte,
// whatever byte differs.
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
    // Hex-encodes the 16 raw UUID bytes without dashes, giving 32 characters.
    return toHex(id, sizeof(id));
}

std::string StringUtils::b64Encode(const unsigned char* data, Int32 length)
{
    std::string out;
    if (data == nullptr || length <= 0) {
        return out;
    }
    // This reserves 4 characters per 3 bytes, 2 for each 57-byte line, and 4 for the tail. For
    // example, 100 bytes gives 132 + 2 + 4 = 138. That is exactly the output size: 33 full groups,
    // one CRLF after 19 of them, and one padded group.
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
        // A CRLF goes after each 76 output characters, which is 19 groups. No break follows the
        // last group.
        if (lineCount == kB64LineLength) {
            out += "\r\n";
            lineCount = 0;
        }
    }
    Int32 left = length - i;
    // A single leftover byte gives two characters plus "==", and two leftover bytes give three
    // characters plus '='.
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

// Each decoded byte adds to outLength, so the caller must set it to 0 first.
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
        // Line breaks are skipped one character at a time, so input wrapped by b64Encode decodes.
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

// Every delimiter splits, so adjacent delimiters give empty tokens. Tokens are appended to the
// existing vector. An empty string gives one empty token.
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

// Returns a new string with every c removed; str itself is left unchanged.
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
