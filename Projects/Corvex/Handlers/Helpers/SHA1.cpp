/*
 * Computes SHA-1 digests incrementally. Update keeps a partial block in m_buffer and runs
 * Transform over each full 64-byte block, while m_count tracks the message length in bits. Final
 * pads the message, stores the big-endian digest in m_digest and zeroes the working state, after
 * which GetHash and ReportHash read the stored digest. A new message needs Reset before its first
 * Update, because Final leaves m_state zeroed rather than at the initial values.
 */
#include "SHA1.h"

#include <cstdio>
#include <cstring>

namespace {

const Engine::UInt32 kInitialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
const size_t kFilePiece = 8000;

Engine::UInt32 rotateLeft(Engine::UInt32 value, unsigned bits)
{
    // bits must be from 1 to 31, since a shift by 32 is undefined; Transform uses only 1, 5 and
    // 30.
    return (value << bits) | (value >> (32 - bits));
}

Engine::UInt32 readBigEndian(const Engine::UInt8* bytes)
{
    return (static_cast<Engine::UInt32>(bytes[0]) << 24) | (static_cast<Engine::UInt32>(bytes[1]) << 16) |
           (static_cast<Engine::UInt32>(bytes[2]) << 8) | static_cast<Engine::UInt32>(bytes[3]);
}

}  // namespace

// m_block views m_workspace, so the sixteen schedule words Transform writes live in the object,
// where Final can overwrite them.
CSHA1::CSHA1() : m_block(reinterpret_cast<SHA1_WORKSPACE_BLOCK*>(m_workspace))
{
    std::memset(m_digest, 0, sizeof(m_digest));
    Reset();
}

CSHA1::~CSHA1()
{
    Reset();
}

void CSHA1::Reset()
{
    std::memcpy(m_state, kInitialState, sizeof(m_state));
    m_count[0] = 0;
    m_count[1] = 0;
}

// One compression of FIPS 180-1 over a 64-byte block. The message schedule
// rolls through the sixteen words of the workspace.
void CSHA1::Transform(Engine::UInt32* state, const Engine::UInt8* buffer)
{
    Engine::UInt32* w = m_block->l;
    for (int i = 0; i < 16; ++i) {
        w[i] = readBigEndian(buffer + 4 * i);
    }
    Engine::UInt32 a = state[0];
    Engine::UInt32 b = state[1];
    Engine::UInt32 c = state[2];
    Engine::UInt32 d = state[3];
    Engine::UInt32 e = state[4];
    for (int t = 0; t < 80; ++t) {
        if (t >= 16) {
            // The index masks work modulo 16: w[t] = rotl(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1),
            // with (t+13)&15 standing for t-3, (t+8)&15 for t-8 and (t+2)&15 for t-14.
            w[t & 15] = rotateLeft(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
        }
        Engine::UInt32 f = 0;
        Engine::UInt32 k = 0;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const Engine::UInt32 temp = rotateLeft(a, 5) + f + e + k + w[t & 15];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = temp;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void CSHA1::Update(const Engine::UInt8* data, Engine::UInt32 len)
{
    if (len == 0) {
        return;
    }
    // Bytes already waiting in m_buffer: after 70 bytes the count is 560 bits, so 6 are buffered.
    Engine::UInt32 used = (m_count[0] >> 3) & 63;
    // The bit count is 64 bits wide, kept as two words, low word first.
    const Engine::UInt32 lowBits = len << 3;
    m_count[0] += lowBits;
    if (m_count[0] < lowBits) {
        ++m_count[1];
    }
    // Carries the top three bits of len, which len << 3 shifted out of the low word.
    m_count[1] += len >> 29;

    Engine::UInt32 i = 0;
    // With used = 60 and len = 10, the first 4 bytes complete and compress the buffer, no whole
    // block follows, and the last 6 bytes start a new buffer.
    if (used + len > 63) {
        i = 64 - used;
        std::memcpy(m_buffer + used, data, i);
        Transform(m_state, m_buffer);
        for (; i + 63 < len; i += 64) {
            Transform(m_state, data + i);
        }
        used = 0;
    }
    std::memcpy(m_buffer + used, data + i, len - i);
}

void CSHA1::Final()
{
    Engine::UInt8 finalCount[8];
    // The length is captured before padding, so it counts only message bits.
    for (unsigned i = 0; i < 8; ++i) {
        // Most significant byte first: the high word, then the low word.
        const Engine::UInt32 word = m_count[i < 4 ? 1 : 0];
        finalCount[i] = static_cast<Engine::UInt8>(word >> ((3 - (i & 3)) * 8));
    }
    const Engine::UInt8 marker = 0x80;
    const Engine::UInt8 zero = 0;
    Update(&marker, 1);
    // Bits 3 to 8 of the count give the byte position within the block; 448 means 56 bytes, which
    // leaves room for the 8-byte length.
    while ((m_count[0] & 504) != 448) {
        Update(&zero, 1);
    }
    Update(finalCount, 8);

    for (unsigned i = 0; i < 20; ++i) {
        m_digest[i] = static_cast<Engine::UInt8>(m_state[i >> 2] >> ((3 - (i & 3)) * 8));
    }

    // Wipe what could tell about the message, then run the compression once
    // more so that its workspace holds nothing of it either.
    std::memset(m_buffer, 0, sizeof(m_buffer));
    std::memset(m_state, 0, sizeof(m_state));
    std::memset(m_count, 0, sizeof(m_count));
    Transform(m_state, m_buffer);
}

void CSHA1::GetHash(Engine::UInt8* puDest) const
{
    std::memcpy(puDest, m_digest, sizeof(m_digest));
}

bool CSHA1::HashFile(const char* szFileName)
{
    if (szFileName == nullptr) {
        return false;
    }
    FILE* file = std::fopen(szFileName, "rb");
    if (file == nullptr) {
        return false;
    }
    Engine::UInt8 piece[kFilePiece];
    size_t got = 0;
    // EOF and read errors both end the loop; Final is not called here.
    while ((got = std::fread(piece, 1, sizeof(piece), file)) > 0) {
        Update(piece, static_cast<Engine::UInt32>(got));
    }
    std::fclose(file);
    return true;
}

void CSHA1::ReportHash(std::string& szReport, Engine::UInt8 uReportType) const
{
    // An unknown type replaces szReport instead of appending to it.
    if (uReportType != REPORT_HEX && uReportType != REPORT_DIGIT) {
        szReport = "Error: Unknown report type!";
        return;
    }
    // Eight bytes fit the longest piece, " 255", plus its NUL.
    char piece[8];
    for (unsigned i = 0; i < 20; ++i) {
        const char* format = uReportType == REPORT_HEX ? (i == 0 ? "%02X" : " %02X") : (i == 0 ? "%u" : " %u");
        std::snprintf(piece, sizeof(piece), format, static_cast<unsigned>(m_digest[i]));
        szReport += piece;
    }
}
