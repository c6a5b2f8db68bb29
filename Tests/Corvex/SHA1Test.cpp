/*
 * Checks the CSHA1 hash class and the CHMAC_SHA1 keyed hash against fixed digests, against the
 * Engine::StringUtils::sha1 text digest and against OpenSSL's HMAC. Small helpers turn a
 * std::string into a byte pointer, run one full hash or HMAC and return the 20-byte digest as
 * lowercase hex, so every expectation is a string comparison. The CSHA1 helper calls Reset,
 * Update, Final and GetHash in that order on an object a test may reuse, and the inputs sit at
 * block and padding edges.
 */
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "HMAC_SHA1.h"
#include "SHA1.h"
#include "StringUtils.h"

namespace {

// Writes two lowercase digits per byte, high nibble first: the byte 0xa9 gives 'a' from 0xa9 >> 4
// = 10 and '9' from 0xa9 & 15 = 9; the StringUtils comparison needs this case.
std::string toHex(const Engine::UInt8* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

const Engine::UInt8* bytesOf(const std::string& text)
{
    // The pointer is into the string's own buffer, so it is usable only while that string lives
    // unchanged; each caller passes it straight into a hash call.
    return reinterpret_cast<const Engine::UInt8*>(text.data());
}

std::string sha1Hex(CSHA1& sha, const std::string& text)
{
    // Reset first, so a reused object hashes only this text and not what an earlier call left in
    // it.
    sha.Reset();
    sha.Update(bytesOf(text), static_cast<Engine::UInt32>(text.size()));
    sha.Final();
    // A SHA-1 digest is 20 bytes, which becomes 40 hex characters.
    Engine::UInt8 digest[20];
    sha.GetHash(digest);
    return toHex(digest, sizeof(digest));
}

std::string hmacHex(CHMAC_SHA1& hmac, const std::string& text, const std::string& key)
{
    Engine::UInt8 digest[20];
    hmac.HMAC_SHA1(bytesOf(text), static_cast<Engine::Int32>(text.size()), bytesOf(key),
                   static_cast<Engine::Int32>(key.size()), digest);
    return toHex(digest, sizeof(digest));
}

std::string opensslHmacHex(const std::string& text, const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC writes the digest length into length (20 for SHA-1), and only that many bytes of the
    // larger buffer are turned into hex.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), bytesOf(text), text.size(), digest, &length);
    return toHex(digest, length);
}

TEST(CSHA1, PublishedDigests)
{
    CSHA1 sha;
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1Hex(sha, "abc"));
    EXPECT_EQ("84983e441c3bd26ebaae4aa1f95129e5e54670f1",
              sha1Hex(sha, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    // The empty string and a million 'a's cover a hash of no input bytes and one of many blocks
    // fed through a single Update.
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", sha1Hex(sha, ""));
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", sha1Hex(sha, std::string(1000000, 'a')));
}

TEST(CSHA1, AgreesWithTheTextDigestAroundBlockBoundariesAndInPieces)
{
    CSHA1 sha;
    // SHA-1 pads with one 0x80 byte and an 8-byte length inside 64-byte blocks, so 55 is the
    // longest input that fits in one block (55 + 1 + 8 = 64) while 56 and 57 need a second; 63,
    // 64, 65 straddle the first block edge and 119, 120 the second.
    for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            // The values i * 7 + 3 wrap past 255 when cast to char, so the input holds all kinds
            // of bytes, not only text.
            text += static_cast<char>(i * 7 + 3);
        }
        EXPECT_EQ(Engine::StringUtils::sha1(text), sha1Hex(sha, text)) << "length " << length;

        // The same bytes fed in uneven pieces.
        sha.Reset();
        // Pieces of 13 bytes do not line up with 64-byte blocks: length 64 arrives as 13, 13, 13,
        // 13 and 12, so Update must carry partial blocks between calls.
        for (size_t pos = 0; pos < text.size(); pos += 13) {
            const std::string piece = text.substr(pos, 13);
            sha.Update(bytesOf(piece), static_cast<Engine::UInt32>(piece.size()));
        }
        sha.Final();
        Engine::UInt8 digest[20];
        sha.GetHash(digest);
        EXPECT_EQ(Engine::StringUtils::sha1(text), toHex(digest, sizeof(digest))) << "pieces, length " << length;
    }
}

TEST(CSHA1, ReportsTheDigestAsHexOrDecimalBytes)
{
    CSHA1 sha;
    sha1Hex(sha, "abc");
    std::string hex = "digest: ";
    // REPORT_HEX appends uppercase byte pairs separated by spaces after the text already in the
    // string.
    sha.ReportHash(hex, CSHA1::REPORT_HEX);
    EXPECT_EQ("digest: A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D", hex);
    std::string digits;
    sha.ReportHash(digits, CSHA1::REPORT_DIGIT);
    // Only the start is checked: the first digest bytes 0xa9, 0x99, 0x3e are 169, 153, 62 in
    // decimal.
    EXPECT_EQ(0u, digits.find("169 153 62 54 71 6 129 "));
    std::string unknown = "kept?";
    // An unknown report type replaces the string's content with an error message instead of
    // appending to it.
    sha.ReportHash(unknown, 2);
    EXPECT_EQ("Error: Unknown report type!", unknown);
}

struct HmacVector {
    std::string key;
    std::string data;
    const char* digest;
};

TEST(CHMAC_SHA1, GivesTheRfc2202Digests)
{
    std::string key4;
    for (int i = 1; i <= 25; ++i) {
        key4 += static_cast<char>(i);
    }
    // The two 80-byte keys are longer than the 64-byte block, so HMAC hashes them first; the
    // shorter keys are used as they are.
    const HmacVector vectors[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // One object for all of them: every call starts from its own key and pads.
    CHMAC_SHA1 reused;
    int number = 1;
    for (const HmacVector& v : vectors) {
        // A fresh object and the reused one must give the same digest for each vector, so no key
        // or pad state may carry over between calls.
        CHMAC_SHA1 fresh;
        EXPECT_EQ(v.digest, hmacHex(fresh, v.data, v.key)) << "test case " << number;
        EXPECT_EQ(v.digest, hmacHex(reused, v.data, v.key)) << "test case " << number << ", reused object";
        ++number;
    }
}

TEST(CHMAC_SHA1, AgreesWithOpenSslAtKeyAndMessageLimits)
{
    const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Repeats the 36-character pattern and cuts it to length: length 40 gives the whole pattern
    // followed by "0123".
    auto make = [&](size_t length) {
        std::string text;
        while (text.size() < length) {
            text += pattern;
        }
        return text.substr(0, length);
    };
    struct Case {
        size_t keyLength;
        size_t messageLength;
    };
    // Keys at the block size and one past it (hashed first); the empty message,
    // the longest message beside the pad in the buffer, and longer ones.
    const Case cases[] = {{64, 10}, {65, 10}, {0, 0}, {16, 0}, {16, 4032}, {16, 4033}, {16, 10000}};
    CHMAC_SHA1 hmac;
    for (const Case& c : cases) {
        const std::string key = make(c.keyLength);
        const std::string message = make(c.messageLength);
        EXPECT_EQ(opensslHmacHex(message, key), hmacHex(hmac, message, key))
            << "key " << c.keyLength << ", message " << c.messageLength;
    }
}

}  // namespace
