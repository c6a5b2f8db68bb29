#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "IAppRsa.h"
#include "TextbookRsaKey.h"

namespace {

using TextbookRsaKey::base64;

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
    char digest[33];
    gIAppMD5("abc", 3, digest);
    EXPECT_EQ(md5, digest);

    const std::string sign = TextbookRsaKey::sign(key, md5);
    // Three blocks of 32 hex digits, each followed by a space.
    ASSERT_EQ(3u * 33u, sign.size());
    Engine::Int32 length = 0;
    EXPECT_EQ(md5, decrypt(sign, key.privateExponent, key.modulus, &length));
    EXPECT_EQ(32, length);
}

TEST_F(IAppRsaTest, AlteredOrUpperCaseSignaturesGiveAnotherText)
{
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sign = TextbookRsaKey::sign(key, md5);

    std::string altered = sign;
    altered[5] = altered[5] == '0' ? '1' : '0';
    EXPECT_NE(md5, decrypt(altered, key.privateExponent, key.modulus));

    std::string upper = sign;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    ASSERT_NE(upper, sign);
    EXPECT_EQ("", decrypt(upper, key.privateExponent, key.modulus));
}

TEST_F(IAppRsaTest, BlocksAreCutAtSpaces)
{
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string sign = TextbookRsaKey::sign(key, text);
    const std::string first = sign.substr(0, 32);
    const std::string second = sign.substr(33, 32);

    // Without the final space the last block still counts.
    EXPECT_EQ(text, decrypt(sign.substr(0, sign.size() - 1), key.privateExponent, key.modulus));
    // Two spaces make an empty block of value 0, whose zero bytes end the text.
    EXPECT_EQ(text.substr(0, 15), decrypt(first + "  " + second, key.privateExponent, key.modulus));
    // A first block of value 0 (no bytes at all) ends the text at once.
    EXPECT_EQ("", decrypt("00 " + first + " " + second, key.privateExponent, key.modulus));
    EXPECT_EQ("", decrypt(" " + first, key.privateExponent, key.modulus));
    // A block of odd length gets a "0" in front.
    EXPECT_EQ(text.substr(0, 30), decrypt("0" + first + " " + second, key.privateExponent, key.modulus));
}

TEST_F(IAppRsaTest, UnusableSignaturesAndKeysGiveAnEmptyText)
{
    const std::string sign = TextbookRsaKey::sign(key, "d41d8cd98f00b204e9800998ecf8427e");
    const std::string digits64(64, '9');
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
        EXPECT_EQ(0, length) << c.what;
    }
}

TEST_F(IAppRsaTest, DecimalToHex)
{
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
        char hex[kIAppMaxDecimalDigits + 1];
        EXPECT_EQ(c.ok, absc_BigDigit_To_HexDigit(c.decimal.c_str(), hex, sizeof(hex))) << c.decimal;
        EXPECT_EQ(c.hex, hex) << c.decimal;
    }
    char small[3];
    EXPECT_FALSE(absc_BigDigit_To_HexDigit("4096", small, sizeof(small)));
    EXPECT_STREQ("", small);
}

TEST_F(IAppRsaTest, KeyTextIsUnpackedWithinItsLimits)
{
    const std::string inner = key.privateExponent + "+" + key.modulus;
    EXPECT_EQ(inner, unpackKey(TextbookRsaKey::keyText(key)));

    const std::string prefix40(40, 'p');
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
    EXPECT_EQ(std::string(63, '1'), unpackKey(base64(prefix40 + base64(std::string(63, '1')))));
    EXPECT_EQ("", unpackKey(base64(prefix40 + base64(std::string(64, '1')))));
}

}  // namespace
