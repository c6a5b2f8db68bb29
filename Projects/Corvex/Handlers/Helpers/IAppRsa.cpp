#include "IAppRsa.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "MD5.h"

namespace {

// The first decoding of a key text holds at most this many bytes (and a NUL);
// its first kIgnoredKeyPrefix characters carry nothing we use.
const size_t kMaxOuterKeyText = 127;
const size_t kIgnoredKeyPrefix = 40;

const size_t kKeyFieldSize = sizeof(R_RSA_PUBLIC_KEY::modulus);

struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct BnCtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
typedef std::unique_ptr<BIGNUM, BnFree> BigNumber;
typedef std::unique_ptr<BN_CTX, BnCtxFree> BigNumberContext;

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // Other characters are not checked; they count as 0.
    return 0;
}

// Decodes the NUL-terminated Base64 text in groups of four characters into
// output (capacity bytes, NUL included). A last group of two or three
// characters decodes as if padded with "="; a single trailing character is
// dropped. False, with output empty, when the bytes and the NUL do not fit.
bool Base64_Decode(const char* input, char* output, size_t capacity, size_t* decodedLength)
{
    const size_t length = std::strlen(input);
    size_t written = 0;
    for (size_t at = 0; at + 1 < length; at += 4) {
        const char c1 = input[at];
        const char c2 = input[at + 1];
        const char c3 = at + 2 < length ? input[at + 2] : '=';
        const char c4 = at + 3 < length ? input[at + 3] : '=';
        const int v1 = base64Value(c1);
        const int v2 = base64Value(c2);
        const int v3 = base64Value(c3);
        const int v4 = base64Value(c4);
        unsigned char bytes[3];
        size_t count = 0;
        bytes[count++] = static_cast<unsigned char>((v1 << 2) | (v2 >> 4));
        if (c3 != '=') {
            bytes[count++] = static_cast<unsigned char>(((v2 & 0x0f) << 4) | (v3 >> 2));
        }
        if (c4 != '=') {
            bytes[count++] = static_cast<unsigned char>(((v3 & 0x03) << 6) | v4);
        }
        if (written + count + 1 > capacity) {
            if (capacity > 0) {
                output[0] = '\0';
            }
            return false;
        }
        std::memcpy(output + written, bytes, count);
        written += count;
    }
    if (capacity == 0) {
        return false;
    }
    output[written] = '\0';
    *decodedLength = written;
    return true;
}

// The decimal-to-hex converter works on digit arrays of its own per call:
// element 0 is the digit count, elements 1 to 64 the digits.
typedef std::array<int, kIAppMaxDecimalDigits + 1> DigitArray;

// Loads decimal digits, most significant first, into `dividend`.
bool absc_change(const char* decimal, DigitArray& dividend)
{
    const size_t length = std::strlen(decimal);
    if (length == 0 || length > kIAppMaxDecimalDigits) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (decimal[i] < '0' || decimal[i] > '9') {
            return false;
        }
        dividend[i + 1] = decimal[i] - '0';
    }
    dividend[0] = static_cast<int>(length);
    return true;
}

// Divides `dividend` by 16 until it is 0, the remainders going into
// `remnant`, least significant first. A value of 0 leaves one remainder, 0.
void absc_solve(DigitArray& dividend, DigitArray& quotient, DigitArray& remnant)
{
    remnant[0] = 0;
    for (;;) {
        int carry = 0;
        quotient[0] = 0;
        for (int i = 1; i <= dividend[0]; ++i) {
            const int current = carry * 10 + dividend[static_cast<size_t>(i)];
            const int digit = current / 16;
            carry = current % 16;
            // Leading zeros of the quotient vanish.
            if (quotient[0] > 0 || digit != 0) {
                quotient[static_cast<size_t>(++quotient[0])] = digit;
            }
        }
        // 64 decimal digits give at most 54 hex digits, so this stays in range.
        remnant[static_cast<size_t>(++remnant[0])] = carry;
        if (quotient[0] == 0) {
            return;
        }
        dividend = quotient;
    }
}

// Writes the remainders most significant first, each with "%x".
bool absc_output(const DigitArray& remnant, char* hexOutput, size_t outputSize)
{
    const size_t digits = static_cast<size_t>(remnant[0]);
    if (digits + 1 > outputSize) {
        return false;
    }
    for (size_t i = 0; i < digits; ++i) {
        char digit[2];
        std::snprintf(digit, sizeof(digit), "%x", remnant[digits - i]);
        hexOutput[i] = digit[0];
    }
    hexOutput[digits] = '\0';
    return true;
}

int absc_htoi(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Stores hex digits right-aligned in a key field, an odd count getting a "0"
// in front.
bool absc_HexStr_To_RSAStruct(const std::string& hex, Engine::UInt8 (&field)[kKeyFieldSize])
{
    const std::string even = hex.size() % 2 == 1 ? "0" + hex : hex;
    const size_t bytes = even.size() / 2;
    if (bytes > kKeyFieldSize) {
        return false;
    }
    std::memset(field, 0, kKeyFieldSize);
    for (size_t i = 0; i < bytes; ++i) {
        const int high = absc_htoi(even[2 * i]);
        const int low = absc_htoi(even[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        field[kKeyFieldSize - bytes + i] = static_cast<Engine::UInt8>((high << 4) | low);
    }
    return true;
}

// Fills the key from the decimal exponent and modulus.
bool absc_GetKey(const char* exponent, const char* modulus, R_RSA_PUBLIC_KEY* key)
{
    char hex[kIAppMaxDecimalDigits + 1];
    if (!absc_BigDigit_To_HexDigit(exponent, hex, sizeof(hex)) || !absc_HexStr_To_RSAStruct(hex, key->exponent)) {
        return false;
    }
    if (!absc_BigDigit_To_HexDigit(modulus, hex, sizeof(hex)) || !absc_HexStr_To_RSAStruct(hex, key->modulus)) {
        return false;
    }
    key->bits = kIAppKeyBits;
    return true;
}

int lowerHexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// One signature block as bytes: a "0" in front of an odd count, then every
// two lower-case hex digits one byte. False for any other character or a
// block longer than the buffers hold.
bool hex2byte(const char* block, size_t length, std::vector<Engine::UInt8>* bytes)
{
    if (length > kIAppMaxBlockHexDigits) {
        return false;
    }
    std::string even = length % 2 == 1 ? "0" : "";
    even.append(block, length);
    bytes->assign(even.size() / 2, 0);
    for (size_t i = 0; i < bytes->size(); ++i) {
        const int high = lowerHexValue(even[2 * i]);
        const int low = lowerHexValue(even[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        (*bytes)[i] = static_cast<Engine::UInt8>((high << 4) | low);
    }
    return true;
}

// Raises every block of `input` to the key's exponent modulo its modulus and
// writes the low plaintext-block bytes of each result at its place in
// `output`. False when the key or a block is unusable.
bool gDecRSA(const char* input, size_t inputLength, const R_RSA_PUBLIC_KEY& key, std::vector<char>* output)
{
    const size_t plainBlock = (static_cast<size_t>(key.bits) + 7) / 8 - 1;
    BigNumberContext context(BN_CTX_new());
    BigNumber modulus(BN_bin2bn(key.modulus, static_cast<int>(kKeyFieldSize), nullptr));
    BigNumber exponent(BN_bin2bn(key.exponent, static_cast<int>(kKeyFieldSize), nullptr));
    BigNumber cipher(BN_new());
    BigNumber plain(BN_new());
    if (!context || !modulus || !exponent || !cipher || !plain || BN_is_zero(modulus.get())) {
        return false;
    }

    std::vector<Engine::UInt8> bytes;
    std::vector<Engine::UInt8> plainBytes;
    size_t blockNumber = 0;
    size_t start = 0;
    while (start < inputLength) {
        const char* space = static_cast<const char*>(std::memchr(input + start, ' ', inputLength - start));
        const size_t end = space != nullptr ? static_cast<size_t>(space - input) : inputLength;
        if (!hex2byte(input + start, end - start, &bytes)) {
            return false;
        }
        if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), cipher.get()) == nullptr ||
            BN_mod_exp(plain.get(), cipher.get(), exponent.get(), modulus.get(), context.get()) != 1) {
            return false;
        }
        plainBytes.assign(static_cast<size_t>(BN_num_bytes(plain.get())), 0);
        BN_bn2bin(plain.get(), plainBytes.data());
        // The low plainBlock bytes, big-endian, zeros in front when shorter.
        char* at = output->data() + plainBlock * blockNumber;
        const size_t take = std::min(plainBlock, plainBytes.size());
        std::memset(at, 0, plainBlock - take);
        // A block of value 0 has no bytes, and its empty buffer may have no
        // storage at all: nothing to copy.
        if (take > 0) {
            std::memcpy(at + plainBlock - take, plainBytes.data() + plainBytes.size() - take, take);
        }
        ++blockNumber;
        // A space that ends the text ends the scan with it.
        start = end + 1;
    }
    return true;
}

}  // namespace

void gIAppBase64Decode(const char* szInput, char* szOutput, size_t outputSize)
{
    if (szOutput == nullptr || outputSize == 0) {
        return;
    }
    szOutput[0] = '\0';
    if (szInput == nullptr) {
        return;
    }
    char outer[kMaxOuterKeyText + 1];
    size_t outerLength = 0;
    if (!Base64_Decode(szInput, outer, sizeof(outer), &outerLength) || std::strlen(outer) < kIgnoredKeyPrefix) {
        return;
    }
    size_t innerLength = 0;
    Base64_Decode(outer + kIgnoredKeyPrefix, szOutput, outputSize, &innerLength);
}

std::unique_ptr<char[]> gIAppDecRSA(Engine::Int32* outputLen, const char* input, Engine::Int32 inputLen,
                                    const char* szPrivatekey, const char* szModKey)
{
    const size_t inputLength = input != nullptr && inputLen > 0 ? static_cast<size_t>(inputLen) : 0;
    // One plaintext block per block of the input, and a NUL.
    const size_t blocks = static_cast<size_t>(std::count(input, input + inputLength, ' ')) + 1;
    const size_t plainBlock = (static_cast<size_t>(kIAppKeyBits) + 7) / 8 - 1;
    std::vector<char> output(plainBlock * blocks + 1, '\0');

    R_RSA_PUBLIC_KEY key;
    std::memset(&key, 0, sizeof(key));
    const bool usable = szPrivatekey != nullptr && szModKey != nullptr && absc_GetKey(szPrivatekey, szModKey, &key) &&
                        gDecRSA(input, inputLength, key, &output);
    if (!usable) {
        output.assign(1, '\0');
    }

    size_t length = std::strlen(output.data());
    while (length > 0 && output[length - 1] == ' ') {
        --length;
    }
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), output.data(), length);
    text[length] = '\0';
    if (outputLen != nullptr) {
        *outputLen = static_cast<Engine::Int32>(length);
    }
    return text;
}

void gIAppMD5(const void* pInput, size_t inlen, char (&szOutput)[33])
{
    Engine::MD5 digest;
    digest.update(pInput, inlen);
    const std::string hex = digest.toString();
    std::snprintf(szOutput, sizeof(szOutput), "%s", hex.c_str());
}

bool absc_BigDigit_To_HexDigit(const char* decimal, char* hexOutput, size_t outputSize)
{
    if (hexOutput == nullptr || outputSize == 0) {
        return false;
    }
    hexOutput[0] = '\0';
    DigitArray dividend{};
    DigitArray quotient{};
    DigitArray remnant{};
    if (decimal == nullptr || !absc_change(decimal, dividend)) {
        return false;
    }
    absc_solve(dividend, quotient, remnant);
    if (!absc_output(remnant, hexOutput, outputSize)) {
        hexOutput[0] = '\0';
        return false;
    }
    return true;
}
