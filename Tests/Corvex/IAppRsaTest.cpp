/*
 * Tests the iApp RSA helpers. gIAppEncRSA and gIAppDecRSA turn text into signatures of
 * space-separated lower-case hex blocks, and back, under decimal exponents and modulus. Also
 * covered are the converters between decimal, hex and key-struct bytes, and the base64 unpacking
 * of key texts. gIAppDecRSAMatches must agree with full decryption while raising as few blocks as
 * possible. Keys come from TextbookRsaKey::make, and each block carries 15 plaintext bytes. The
 * helpers read every result with strlen, so each failure case expects an empty text back, not a
 * missing buffer.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "IAppRsa.h"
#include "IAppRsaForTest.h"
#include "TextbookRsaKey.h"

namespace {

using TextbookRsaKey::base64;

// Checks that the returned length agrees with strlen and returns the text up to its first NUL.
// plainLength starts at -1, so a call that never sets it shows up.
std::string decrypt(const std::string& sign, const std::string& exponent, const std::string& modulus,
                    Engine::Int32* length = nullptr)
{
    Engine::Int32 plainLength = -1;
    std::unique_ptr<char[]> plain = gIAppDecRSA(&plainLength, sign.data(), static_cast<Engine::Int32>(sign.size()),
                                                exponent.c_str(), modulus.c_str());
    EXPECT_EQ(std::strlen(plain.get()), static_cast<size_t>(plainLength));
    if (length != nullptr) {
        *length = plainLength;
    }
    return plain.get();
}

// The channel's side: our own encrypting half under the public exponent.
std::string encrypt(const TextbookRsaKey::Key& key, const std::string& text)
{
    Engine::Int32 length = -1;
    std::unique_ptr<char[]> cipher = gIAppEncRSA(&length, text.data(), static_cast<Engine::Int32>(text.size()),
                                                 key.publicExponent.c_str(), key.modulus.c_str());
    EXPECT_EQ(std::strlen(cipher.get()), static_cast<size_t>(length));
    return std::string(cipher.get(), static_cast<size_t>(length));
}

// The buffer is pre-filled with 'x', so an empty result shows the decoder wrote a NUL at its start
// rather than leaving the buffer as it was.
std::string unpackKey(const std::string& keyText, size_t bufferSize = kIAppKeyBufferSize)
{
    std::string buffer(bufferSize, 'x');
    gIAppBase64Decode(keyText.c_str(), &buffer[0], buffer.size());
    return buffer.c_str();
}

class IAppRsaTest : public ::testing::Test {
protected:
    TextbookRsaKey::Key key = TextbookRsaKey::make();
};

TEST_F(IAppRsaTest, KeyOf39DigitsDecryptsTheSignedMd5)
{
    ASSERT_EQ(39u, key.modulus.size());
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    // 33 bytes hold the 32 hex digits and the NUL after them.
    char digest[33];
    gIAppMD5("abc", 3, digest);
    EXPECT_EQ(md5, digest);

    const std::string sign = encrypt(key, md5);
    // Three blocks of 32 hex digits, each followed by a space.
    ASSERT_EQ(3u * 33u, sign.size());
    Engine::Int32 length = 0;
    EXPECT_EQ(md5, decrypt(sign, key.privateExponent, key.modulus, &length));
    // Three blocks carry 45 bytes; the trailing padding is dropped, leaving 32.
    EXPECT_EQ(32, length);
}

TEST_F(IAppRsaTest, AlteredOrUpperCaseSignaturesGiveAnotherText)
{
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sign = encrypt(key, md5);

    std::string altered = sign;
    // Changing one digit of the first block changes what it decrypts to.
    altered[5] = altered[5] == '0' ? '1' : '0';
    EXPECT_NE(md5, decrypt(altered, key.privateExponent, key.modulus));

    std::string upper = sign;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ASSERT_NE(upper, sign);
    // Upper-case digits are refused outright: the result is empty rather than other bytes.
    EXPECT_EQ("", decrypt(upper, key.privateExponent, key.modulus));
}

TEST_F(IAppRsaTest, BlocksAreCutAtSpaces)
{
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string sign = encrypt(key, text);
    // Each block is 32 digits plus its space, so the second block starts at 33.
    const std::string first = sign.substr(0, 32);
    const std::string second = sign.substr(33, 32);

    // Without the final space the last block still counts.
    EXPECT_EQ(text, decrypt(sign.substr(0, sign.size() - 1), key.privateExponent, key.modulus));
    // Two spaces make an empty block of value 0, whose zero bytes end the text.
    EXPECT_EQ(text.substr(0, 15), decrypt(first + "  " + second, key.privateExponent, key.modulus));
    // A first block of value 0 (no bytes at all) ends the text at once.
    EXPECT_EQ("", decrypt("00 " + first + " " + second, key.privateExponent, key.modulus));
    // A leading space makes the first block empty, with the same effect.
    EXPECT_EQ("", decrypt(" " + first, key.privateExponent, key.modulus));
    // A block of odd length gets a "0" in front.
    EXPECT_EQ(text.substr(0, 30), decrypt("0" + first + " " + second, key.privateExponent, key.modulus));
}

TEST_F(IAppRsaTest, UnusableSignaturesAndKeysGiveAnEmptyText)
{
    const std::string sign = encrypt(key, "d41d8cd98f00b204e9800998ecf8427e");
    const std::string digits64(64, '9');
    // Each size case is one digit past 64, for a block, an exponent and a modulus alike; a modulus
    // of 0 and an empty one are refused too.
    struct Case {
        const char* what;
        std::string sign, exponent, modulus;
    } cases[] = {
        {"empty signature", "", key.privateExponent, key.modulus},
        {"block of 65 hex digits", std::string(65, '1'), key.privateExponent, key.modulus},
        {"character outside hex", "12g4 " + sign, key.privateExponent, key.modulus},
        {"exponent with a letter", sign, key.privateExponent + "a", key.modulus},
        {"modulus of 65 digits", sign, key.privateExponent, digits64 + "1"},
        {"exponent of 65 digits", sign, digits64 + "1", key.modulus},
        {"modulus 0", sign, key.privateExponent, "000"},
        {"empty modulus", sign, key.privateExponent, ""},
    };
    for (const Case& c : cases) {
        Engine::Int32 length = -1;
        EXPECT_EQ("", decrypt(c.sign, c.exponent, c.modulus, &length)) << c.what;
        // A failure reports length 0, not the -1 the helper starts from.
        EXPECT_EQ(0, length) << c.what;
    }
}

TEST_F(IAppRsaTest, DecimalToHex)
{
    // Leading zeros are dropped ("00042" gives "2a") and 64 nines are the largest input. Letters,
    // a sign and empty text fail and leave "" in the buffer.
    struct Case {
        std::string decimal;
        bool ok;
        std::string hex;
    } cases[] = {
        {"0", true, "0"},
        {"255", true, "ff"},
        {"00042", true, "2a"},
        {std::string(64, '9'), true, BigNum::toLowerHex(BigNum::fromDecimal(std::string(64, '9')).get())},
        {std::string(65, '1'), false, ""},
        {"12a", false, ""},
        {"-5", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // No hex form is longer than its decimal form, so this size holds the output of any
        // accepted input.
        char hex[kIAppMaxDecimalDigits + 1];
        EXPECT_EQ(c.ok, absc_BigDigit_To_HexDigit(c.decimal.c_str(), hex, sizeof(hex))) << c.decimal;
        EXPECT_EQ(c.hex, hex) << c.decimal;
    }
    char small[3];
    // 4096 is 1000 in hex: four digits and a NUL do not fit in three bytes, so the call fails and
    // leaves an empty text.
    EXPECT_FALSE(absc_BigDigit_To_HexDigit("4096", small, sizeof(small)));
    EXPECT_STREQ("", small);
}

TEST_F(IAppRsaTest, KeyTextIsUnpackedWithinItsLimits)
{
    // A key text is the base64 of 40 characters followed by the base64 of "private exponent +
    // modulus"; unpacking returns that inner text.
    const std::string inner = key.privateExponent + "+" + key.modulus;
    EXPECT_EQ(inner, unpackKey(TextbookRsaKey::keyText(key)));

    const std::string prefix40(40, 'p');
    // Traced limits: 39 decoded characters are one short of the prefix, and 40 + 88 = 128 bytes is
    // past 127. Ten '1's need eleven bytes with their NUL, one more than the ten-byte buffer.
    struct Case {
        const char* what;
        std::string keyText;
        size_t bufferSize;
    } cases[] = {
        {"decoded form shorter than 40 characters", base64(std::string(39, 'p')), kIAppKeyBufferSize},
        {"decoded form over 127 bytes", base64(prefix40 + std::string(88, 'A')), kIAppKeyBufferSize},
        {"second decoding over the buffer", base64(prefix40 + base64(std::string(10, '1'))), 10},
        {"empty", "", kIAppKeyBufferSize},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("", unpackKey(c.keyText, c.bufferSize)) << c.what;
    }
    // A second decoding that fills the buffer with its NUL fits; 124 bytes
    // decoded fit, 128 do not.
    EXPECT_EQ(std::string(9, '1'), unpackKey(base64(prefix40 + base64(std::string(9, '1'))), 10));
    // 63 bytes encode to 84 characters, so 40 + 84 = 124 bytes are decoded; 64 bytes encode to 88,
    // making 128.
    EXPECT_EQ(std::string(63, '1'), unpackKey(base64(prefix40 + base64(std::string(63, '1')))));
    EXPECT_EQ("", unpackKey(base64(prefix40 + base64(std::string(64, '1')))));
}

}  // namespace

namespace {

// The text gIAppDecRSA gives for a plaintext: up to its first NUL, trailing
// spaces removed.
std::string asDecrypted(const std::string& text)
{
    // c_str() stops at the first NUL. For an all-space text find_last_not_of gives npos, and npos
    // + 1 wraps to 0, so the result is empty.
    std::string cut = text.c_str();
    return cut.substr(0, cut.find_last_not_of(' ') + 1);
}

TEST_F(IAppRsaTest, EncryptingAndDecryptingHalvesAreEachOthersInverse)
{
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    const std::string texts[] = {
        md5,                             // 45 bytes padded: three blocks
        "",                              // nothing to encrypt
        std::string(15, 'x'),            // one whole block, no padding
        std::string(16, 'y'),            // a byte into the second block
        md5 + "   ",                     // trailing spaces are dropped
        std::string("ab\0cd", 5),        // a NUL ends the text
        std::string("\x01\xff\x7f", 3),  // any bytes
        std::string(300, 'z'),           // twenty blocks
    };
    for (const std::string& text : texts) {
        const std::string sign = encrypt(key, text);
        // Fifteen bytes per block, rounded up: 16 bytes need two blocks, 300 need twenty, and the
        // empty text none.
        const size_t blocks = (text.size() + 14) / 15;
        // Each block as 32 lower-case hex digits followed by one space.
        ASSERT_EQ(33 * blocks, sign.size()) << text;
        for (size_t at = 0; at < sign.size(); at += 33) {
            EXPECT_EQ(std::string::npos, sign.substr(at, 32).find_first_not_of("0123456789abcdef")) << sign;
            EXPECT_EQ(' ', sign[at + 32]) << sign;
        }
        EXPECT_EQ(asDecrypted(text), decrypt(sign, key.privateExponent, key.modulus)) << text;
    }
    // Encrypting with the private exponent, decrypting with the public one,
    // works as well: the two exponents are inverses.
    EXPECT_EQ(md5, decrypt(encrypt({key.publicExponent, key.privateExponent, key.modulus}, md5), key.publicExponent,
                           key.modulus));
}

TEST_F(IAppRsaTest, EncryptingUnderAnUnusableKeyGivesAnEmptyText)
{
    const std::string digits64(64, '9');
    // Each key fails on one part: a modulus of 0 or an empty one, a letter in the exponent, or 65
    // digits in the exponent or the modulus.
    const TextbookRsaKey::Key unusable[] = {
        {key.privateExponent, key.publicExponent, "0"},
        {key.privateExponent, key.publicExponent, ""},
        {key.privateExponent, key.publicExponent + "x", key.modulus},
        {key.privateExponent, digits64 + "1", key.modulus},
        {key.privateExponent, key.publicExponent, digits64 + "1"},
    };
    for (const TextbookRsaKey::Key& k : unusable) {
        EXPECT_EQ("", encrypt(k, "d41d8cd98f00b204e9800998ecf8427e")) << k.publicExponent << " " << k.modulus;
    }
}

TEST_F(IAppRsaTest, Base64EncodingIsStandardAndUnpacksAsAKeyText)
{
    // The cases cover inputs of each length modulo three and both the '+' and '/' characters.
    // Base64_Encode must also agree with the base64 used to build test keys.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, Base64_Encode(c.bytes.data(), c.bytes.size())) << c.bytes;
        EXPECT_EQ(base64(c.bytes), Base64_Encode(c.bytes.data(), c.bytes.size())) << c.bytes;
    }
    // Builds a key text as the reader expects it: 40 prefix characters before the base64 of the
    // inner text, all of it encoded once more.
    const std::string inner = key.privateExponent + "+" + key.modulus;
    const std::string innerText = Base64_Encode(inner.data(), inner.size());
    const std::string outer = std::string(40, 'p') + innerText;
    EXPECT_EQ(inner, unpackKey(Base64_Encode(outer.data(), outer.size())));
}

TEST_F(IAppRsaTest, HexBackToDecimal)
{
    // Unlike the signature reader, this converter takes upper-case hex; all-zero digits collapse
    // to "0".
    struct Case {
        std::string hex;
        bool ok;
        std::string decimal;
    } cases[] = {
        {"0", true, "0"},
        {"000", true, "0"},
        {"ff", true, "255"},
        {"FF", true, "255"},
        {"2a", true, "42"},
        {BigNum::toLowerHex(BigNum::fromDecimal(key.modulus).get()), true, key.modulus},
        {BigNum::toLowerHex(BigNum::fromDecimal(std::string(64, '9')).get()), true, std::string(64, '9')},
        {"", false, ""},
        {"fg", false, ""},
        {"-1", false, ""},
    };
    for (const Case& c : cases) {
        char decimal[kIAppMaxDecimalDigits + 1];
        EXPECT_EQ(c.ok, absc_HexDigit_To_BigDigit(c.hex.c_str(), decimal, sizeof(decimal))) << c.hex;
        EXPECT_EQ(c.decimal, decimal) << c.hex;
        // And back again, as the key reader converts it.
        char hex[kIAppMaxDecimalDigits + 1];
        // Converted back to hex, the result must equal the lower-case form of the input without
        // its leading zeros.
        if (c.ok) {
            ASSERT_TRUE(absc_BigDigit_To_HexDigit(decimal, hex, sizeof(hex)));
            EXPECT_EQ(BigNum::toLowerHex(BigNum::fromHex(c.hex).get()), hex);
        }
    }
    char small[3];
    // 0x3e8 is 1000, four decimal digits that do not fit in three bytes.
    EXPECT_FALSE(absc_HexDigit_To_BigDigit("3e8", small, sizeof(small)));
    EXPECT_STREQ("", small);

    R_RSA_PUBLIC_KEY field;
    std::memset(&field, 0, sizeof(field));
    char hex[2 * sizeof(field.modulus) + 1];
    EXPECT_TRUE(absc_RSAStruct_To_HexStr(field.modulus, hex, sizeof(hex)));
    EXPECT_STREQ("0", hex);
    // The field is read as big-endian bytes with leading zeros skipped: 0a at 125, 00 at 126 and
    // ff at 127 print as "a00ff", the first byte's leading zero digit dropped too.
    field.modulus[125] = 0x0a;
    field.modulus[127] = 0xff;
    EXPECT_TRUE(absc_RSAStruct_To_HexStr(field.modulus, hex, sizeof(hex)));
    EXPECT_STREQ("a00ff", hex);
    // Five digits need six bytes with the NUL, so a five-byte buffer fails and is left empty.
    EXPECT_FALSE(absc_RSAStruct_To_HexStr(field.modulus, hex, 5));
    EXPECT_STREQ("", hex);
}

// Whether the bounded check agrees with the full decryption, and how many
// blocks it raised to the exponent.
bool matches(const std::string& expected, const std::string& sign, const TextbookRsaKey::Key& key, Engine::UInt64* work)
{
    // The seam counts each block raised to the exponent, so the difference is the work of this one
    // call.
    const Engine::UInt64 before = TestSeam::iAppBlocksDecrypted();
    const bool match = gIAppDecRSAMatches(expected.c_str(), sign.data(), static_cast<Engine::Int32>(sign.size()),
                                          key.privateExponent.c_str(), key.modulus.c_str());
    *work = TestSeam::iAppBlocksDecrypted() - before;
    Engine::Int32 length = 0;
    std::unique_ptr<char[]> plain = gIAppDecRSA(&length, sign.data(), static_cast<Engine::Int32>(sign.size()),
                                                key.privateExponent.c_str(), key.modulus.c_str());
    // The bounded check must give the same verdict as comparing the full decryption with the
    // expected text.
    EXPECT_EQ(expected == plain.get(), match) << sign.substr(0, 80);
    return match;
}

TEST_F(IAppRsaTest, ASignThatCanNoLongerMatchStopsAtItsFirstWrongBlock)
{
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    const std::string sign = encrypt(key, md5);
    std::string ones;
    // "1" followed by 524,286 " 1" pairs: 1,048,573 characters, each block the value 1.
    for (size_t i = 0; i < 524287; ++i) {
        ones += i == 0 ? "1" : " 1";
    }
    std::string others;
    for (int i = 0; i < 10000; ++i) {
        others += encrypt(key, "d41d8cd98f00b204e9800998ecf8427e");
    }
    const std::string spaceBlock = encrypt(key, std::string(15, ' '));
    const std::string wrongBlock = encrypt(key, std::string(15, 'q'));
    // Traced counts: the digest takes three blocks, and a wrong block stops the check at itself,
    // so a wrong second block costs 2. Blocks of spaces after the digest are still raised (5), and
    // an empty block is raised and ends the text (4). Upper-case hex is refused before any block
    // is raised (0).
    struct Case {
        const char* what;
        std::string sign;
        bool match;
        Engine::UInt64 blocks;  // raised to the exponent
    } cases[] = {
        {"the signature", sign, true, 3},
        {"524,287 blocks of value 1", ones, false, 1},
        {"10,000 signatures of another digest", others, false, 1},
        {"a wrong second block", sign.substr(0, 33) + wrongBlock + sign.substr(66), false, 2},
        {"a wrong block after the digest", sign + wrongBlock + ones, false, 4},
        // Signs that can match are decided exactly as before.
        {"blocks of spaces after the digest", sign + spaceBlock + spaceBlock, true, 5},
        {"an empty block after the digest ends it", sign + " " + ones, true, 4},
        {"the digest ended, then a block that is no hex", sign + " zz", false, 4},
        {"upper-case hex", "A" + sign.substr(1), false, 0},
        {"the digest less its last block", sign.substr(0, 66), false, 2},
        {"another digest of the same length", encrypt(key, "900150983cd24fb0d6963f7d28e17f73"), false, 3},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        Engine::UInt64 work = 0;
        EXPECT_EQ(c.match, matches(md5, c.sign, key, &work)) << c.what;
        EXPECT_EQ(c.blocks, work) << c.what;
    }
}

}  // namespace
