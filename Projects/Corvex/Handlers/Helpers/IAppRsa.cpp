#include "IAppRsa.h"
#include "IAppRsaForTest.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "MD5.h"
#include "StringUtils.h"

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

// A key ready for the block operations, whichever way they go: the exponent
// and modulus as numbers, the context their exponentiations share, and the
// block size the key announces.
struct LoadedKey {
    size_t cipherBlock = 0;  // a plaintext block is one byte shorter
    BigNumberContext context;
    BigNumber modulus;
    BigNumber exponent;
};

// Loads the decimal exponent and modulus of a key, the same for decrypting
// and for encrypting. False for a missing number, one absc_GetKey refuses, a
// modulus of 0, or a failed allocation.
bool loadKey(const char* exponentText, const char* modulusText, LoadedKey* loaded)
{
    R_RSA_PUBLIC_KEY key;
    std::memset(&key, 0, sizeof(key));
    if (exponentText == nullptr || modulusText == nullptr || !absc_GetKey(exponentText, modulusText, &key)) {
        return false;
    }
    loaded->cipherBlock = (static_cast<size_t>(key.bits) + 7) / 8;
    loaded->context.reset(BN_CTX_new());
    loaded->modulus.reset(BN_bin2bn(key.modulus, static_cast<int>(kKeyFieldSize), nullptr));
    loaded->exponent.reset(BN_bin2bn(key.exponent, static_cast<int>(kKeyFieldSize), nullptr));
    return loaded->context && loaded->modulus && loaded->exponent && !BN_is_zero(loaded->modulus.get());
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

// Blocks this thread has raised to a private exponent; see
// TestSeam::iAppBlocksDecrypted.
thread_local Engine::UInt64 tBlocksDecrypted = 0;

// The text a check needs the plaintext to become, so that decryption can end
// at the first block after which it no longer can.
struct PlainWatch {
    const char* expected;
    size_t expectedLength;
};

enum ScanState {
    SS_Open,      // every byte so far may still be part of the text wanted
    SS_Ended,     // a zero byte ended the text: later blocks cannot change it
    SS_Mismatch,  // the text can no longer become the one wanted
};

// Looks at the plaintext bytes [from, to) that the last block added. A text
// equals the one wanted only if, up to its first zero byte, it holds that
// text and then spaces alone (trailing spaces are dropped).
ScanState watchBlock(const std::vector<char>& plain, size_t from, size_t to, const PlainWatch* watch)
{
    for (size_t i = from; i < to; ++i) {
        if (plain[i] == '\0') {
            return SS_Ended;
        }
        if (watch == nullptr) {
            continue;
        }
        const char wanted = i < watch->expectedLength ? watch->expected[i] : ' ';
        // A block that fails to decode later gives the empty text, which the
        // empty text wanted would match: only a text wanted that is not empty
        // can be missed for good here.
        if (plain[i] != wanted && watch->expectedLength > 0) {
            return SS_Mismatch;
        }
    }
    return SS_Open;
}

// Raises every block of `input` to the key's exponent modulo its modulus and
// appends the low plaintext-block bytes of each result to `output`. Once a
// zero byte has ended the text, the remaining blocks are only checked, not
// raised: nothing they hold can reach the text. With a watch, decryption also
// stops at the first block after which the text can no longer become the one
// watched for. Returns the state reached; false in *usable when a block is
// unusable.
ScanState gDecRSA(const char* input, size_t inputLength, const LoadedKey& key, const PlainWatch* watch,
                  std::vector<char>* output, bool* usable)
{
    *usable = false;
    const size_t plainBlock = key.cipherBlock - 1;
    BigNumber cipher(BN_new());
    BigNumber plain(BN_new());
    if (!cipher || !plain) {
        return SS_Open;
    }

    ScanState state = SS_Open;
    std::vector<Engine::UInt8> bytes;
    std::vector<Engine::UInt8> plainBytes;
    size_t start = 0;
    while (start < inputLength) {
        const char* space = static_cast<const char*>(std::memchr(input + start, ' ', inputLength - start));
        const size_t end = space != nullptr ? static_cast<size_t>(space - input) : inputLength;
        if (!hex2byte(input + start, end - start, &bytes)) {
            return state;
        }
        // A space that ends the text ends the scan with it.
        start = end + 1;
        if (state == SS_Ended) {
            continue;
        }
        if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), cipher.get()) == nullptr ||
            BN_mod_exp(plain.get(), cipher.get(), key.exponent.get(), key.modulus.get(), key.context.get()) != 1) {
            return state;
        }
        ++tBlocksDecrypted;
        plainBytes.assign(static_cast<size_t>(BN_num_bytes(plain.get())), 0);
        BN_bn2bin(plain.get(), plainBytes.data());
        // The low plainBlock bytes, big-endian, zeros in front when shorter.
        const size_t at = output->size();
        output->resize(at + plainBlock, '\0');
        const size_t take = std::min(plainBlock, plainBytes.size());
        // A block of value 0 has no bytes, and its empty buffer may have no
        // storage at all: nothing to copy.
        if (take > 0) {
            std::memcpy(output->data() + at + plainBlock - take, plainBytes.data() + plainBytes.size() - take, take);
        }
        state = watchBlock(*output, at, at + plainBlock, watch);
        if (state == SS_Mismatch) {
            *usable = true;
            return state;
        }
    }
    *usable = true;
    return state;
}

// The plaintext of `input` as a C string, trailing spaces removed: empty when
// the key or a block is unusable. Stops early as gDecRSA does with a watch.
std::string decryptText(const char* input, Engine::Int32 inputLen, const char* szPrivatekey, const char* szModKey,
                        const PlainWatch* watch, ScanState* state)
{
    *state = SS_Open;
    const size_t inputLength = input != nullptr && inputLen > 0 ? static_cast<size_t>(inputLen) : 0;
    LoadedKey key;
    std::vector<char> output;
    bool usable = false;
    if (loadKey(szPrivatekey, szModKey, &key)) {
        *state = gDecRSA(input, inputLength, key, watch, &output, &usable);
    }
    if (!usable) {
        return std::string();
    }
    output.push_back('\0');
    size_t length = std::strlen(output.data());
    while (length > 0 && output[length - 1] == ' ') {
        --length;
    }
    return std::string(output.data(), length);
}

// One 6-bit value as its character of the standard Base64 alphabet.
char Encode_GetChar(unsigned value)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return kAlphabet[value & 0x3f];
}

// Raises every 15-byte block of the text, padded with spaces to whole blocks,
// to the key's exponent modulo its modulus, and writes each result as
// lower-case hex of (at least) a whole key block, 32 digits, and a space. A
// result that needs more digits (a modulus above 2^128) is written whole, so
// that it still decrypts. False when a number cannot be made.
bool gEncRSA(const char* input, size_t inputLength, const LoadedKey& key, std::string* output)
{
    const size_t cipherBlock = key.cipherBlock;
    const size_t plainBlock = cipherBlock - 1;
    BigNumber plain(BN_new());
    BigNumber cipher(BN_new());
    if (!plain || !cipher) {
        return false;
    }
    std::string padded(input, inputLength);
    padded.append((plainBlock - padded.size() % plainBlock) % plainBlock, ' ');
    std::vector<Engine::UInt8> bytes;
    for (size_t at = 0; at < padded.size(); at += plainBlock) {
        if (BN_bin2bn(reinterpret_cast<const Engine::UInt8*>(padded.data() + at), static_cast<int>(plainBlock),
                      plain.get()) == nullptr ||
            BN_mod_exp(cipher.get(), plain.get(), key.exponent.get(), key.modulus.get(), key.context.get()) != 1) {
            return false;
        }
        const size_t length = std::max(cipherBlock, static_cast<size_t>(BN_num_bytes(cipher.get())));
        bytes.assign(length, 0);
        BN_bn2binpad(cipher.get(), bytes.data(), static_cast<int>(length));
        *output += Engine::StringUtils::toHex(bytes.data(), bytes.size());
        *output += ' ';
    }
    return true;
}

std::unique_ptr<char[]> newText(const std::string& text, Engine::Int32* outputLen)
{
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    if (outputLen != nullptr) {
        *outputLen = static_cast<Engine::Int32>(text.size());
    }
    return copy;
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
    ScanState state = SS_Open;
    return newText(decryptText(input, inputLen, szPrivatekey, szModKey, nullptr, &state), outputLen);
}

bool gIAppDecRSAMatches(const char* expected, const char* input, Engine::Int32 inputLen, const char* szPrivatekey,
                        const char* szModKey)
{
    if (expected == nullptr) {
        return false;
    }
    const PlainWatch watch = {expected, std::strlen(expected)};
    ScanState state = SS_Open;
    const std::string text = decryptText(input, inputLen, szPrivatekey, szModKey, &watch, &state);
    // Compared in constant time, as every signature check is.
    return state != SS_Mismatch && Engine::StringUtils::constantTimeEquals(text, expected);
}

std::unique_ptr<char[]> gIAppEncRSA(Engine::Int32* outputLen, const char* input, Engine::Int32 inputLen,
                                    const char* szPublicKey, const char* szModKey)
{
    const size_t inputLength = input != nullptr && inputLen > 0 ? static_cast<size_t>(inputLen) : 0;
    LoadedKey key;
    std::string cipher;
    if (!loadKey(szPublicKey, szModKey, &key) || !gEncRSA(input, inputLength, key, &cipher)) {
        cipher.clear();
    }
    return newText(cipher, outputLen);
}

std::string Base64_Encode(const void* data, size_t length)
{
    const Engine::UInt8* bytes = static_cast<const Engine::UInt8*>(data);
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    for (size_t at = 0; at < length; at += 3) {
        const size_t count = std::min<size_t>(3, length - at);
        const unsigned group = (static_cast<unsigned>(bytes[at]) << 16) |
                               (count > 1 ? static_cast<unsigned>(bytes[at + 1]) << 8 : 0u) |
                               (count > 2 ? static_cast<unsigned>(bytes[at + 2]) : 0u);
        text += Encode_GetChar(group >> 18);
        text += Encode_GetChar(group >> 12);
        text += count > 1 ? Encode_GetChar(group >> 6) : '=';
        text += count > 2 ? Encode_GetChar(group) : '=';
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

bool absc_RSAStruct_To_HexStr(const Engine::UInt8 (&field)[128], char* hexOutput, size_t outputSize)
{
    if (hexOutput == nullptr || outputSize == 0) {
        return false;
    }
    hexOutput[0] = '\0';
    std::string hex = Engine::StringUtils::toHex(field, sizeof(field));
    const size_t first = hex.find_first_not_of('0');
    hex = first == std::string::npos ? "0" : hex.substr(first);
    if (hex.size() + 1 > outputSize) {
        return false;
    }
    std::memcpy(hexOutput, hex.c_str(), hex.size() + 1);
    return true;
}

bool absc_HexDigit_To_BigDigit(const char* hex, char* decimalOutput, size_t outputSize)
{
    if (decimalOutput == nullptr || outputSize == 0) {
        return false;
    }
    decimalOutput[0] = '\0';
    if (hex == nullptr || hex[0] == '\0') {
        return false;
    }
    // Decimal digits of the value so far, least significant first.
    std::vector<int> digits(1, 0);
    for (const char* at = hex; *at != '\0'; ++at) {
        const int value = absc_htoi(*at);
        if (value < 0) {
            return false;
        }
        int carry = value;
        for (int& digit : digits) {
            const int current = digit * 16 + carry;
            digit = current % 10;
            carry = current / 10;
        }
        for (; carry > 0; carry /= 10) {
            digits.push_back(carry % 10);
        }
    }
    while (digits.size() > 1 && digits.back() == 0) {
        digits.pop_back();
    }
    if (digits.size() + 1 > outputSize) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); ++i) {
        decimalOutput[i] = static_cast<char>('0' + digits[digits.size() - 1 - i]);
    }
    decimalOutput[digits.size()] = '\0';
    return true;
}

Engine::UInt64 TestSeam::iAppBlocksDecrypted()
{
    return tBlocksDecrypted;
}
