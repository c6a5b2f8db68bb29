/*
 * Builds a fixed toy RSA key from two constant primes, encodes its key text, and signs text with
 * it for tests. The BigNum helpers convert OpenSSL BIGNUMs to and from decimal and hex, and hold
 * each one in a Ptr that frees it. make() derives the modulus and public exponent from the primes
 * and the fixed private exponent. keyText() nests two Base64 encodings of that key, and sign()
 * passes the public exponent and modulus to gIAppEncRSA.
 */
#include "TextbookRsaKey.h"

#include "IAppRsa.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace BigNum {

namespace {

// Takes ownership of a string allocated by OpenSSL, copies it, and frees the original; a null
// pointer becomes an empty string.
std::string owned(char* text)
{
    std::string copy = text != nullptr ? text : "";
    OPENSSL_free(text);
    return copy;
}

}  // namespace

Ptr fromDecimal(const std::string& digits)
{
    BIGNUM* number = nullptr;
    // BN_dec2bn returns how many characters it parsed, so a result of zero (nothing readable)
    // throws.
    if (BN_dec2bn(&number, digits.c_str()) <= 0) {
        throw std::runtime_error("not a decimal number: " + digits);
    }
    return Ptr(number);
}

Ptr fromHex(const std::string& digits)
{
    BIGNUM* number = nullptr;
    if (BN_hex2bn(&number, digits.c_str()) <= 0) {
        throw std::runtime_error("not a hex number: " + digits);
    }
    return Ptr(number);
}

std::string toDecimal(const BIGNUM* number)
{
    return owned(BN_bn2dec(number));
}

std::string toLowerHex(const BIGNUM* number)
{
    std::string hex = owned(BN_bn2hex(number));
    // BN_bn2hex can pad to whole bytes, so 10 comes out as "0A"; the leading zeros are stripped,
    // giving "A" and then "a", and an all-zero text becomes "0".
    size_t start = hex.find_first_not_of('0');
    hex = start == std::string::npos ? "0" : hex.substr(start);
    for (char& c : hex) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

}  // namespace BigNum

namespace TextbookRsaKey {

namespace {

// The largest two primes below 2^64; their product lies between 2^120 and
// 2^128, so every 15-byte block is below it.
const char* const kPrimeP = "18446744073709551557";
const char* const kPrimeQ = "18446744073709551533";
// Small enough that the key text fits the 127 bytes of its first decoding.
const char* const kPrivateExponent = "65537";

struct CtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

}  // namespace

Key make()
{
    std::unique_ptr<BN_CTX, CtxFree> context(BN_CTX_new());
    BigNum::Ptr p = BigNum::fromDecimal(kPrimeP);
    BigNum::Ptr q = BigNum::fromDecimal(kPrimeQ);
    BigNum::Ptr d = BigNum::fromDecimal(kPrivateExponent);
    // p1 and q1 start as copies so that subtracting 1 leaves p and q intact.
    BigNum::Ptr n(BN_new()), phi(BN_new()), p1(BN_dup(p.get())), q1(BN_dup(q.get())), e(BN_new());
    BN_mul(n.get(), p.get(), q.get(), context.get());
    BN_sub_word(p1.get(), 1);
    BN_sub_word(q1.get(), 1);
    BN_mul(phi.get(), p1.get(), q1.get(), context.get());
    // e becomes d's inverse modulo phi = (p-1)(q-1), so d·e ≡ 1 mod phi; this fails when d and phi
    // share a factor.
    if (BN_mod_inverse(e.get(), d.get(), phi.get(), context.get()) == nullptr) {
        throw std::runtime_error("the private exponent has no inverse");
    }
    return Key{kPrivateExponent, BigNum::toDecimal(e.get()), BigNum::toDecimal(n.get())};
}

std::string base64(const std::string& bytes)
{
    // Allots four characters per started 3-byte group plus one for the NUL that EVP_EncodeBlock
    // writes; 5 bytes need 8 + 1. The returned length excludes the NUL.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

std::string keyText(const Key& key)
{
    // The inner Base64 of "<d>+<n>" follows the 40-character prefix, and the whole is then encoded
    // again.
    return base64(std::string("0123456789012345678901234567890123456789") +
                  base64(key.privateExponent + "+" + key.modulus));
}

std::string sign(const Key& key, const std::string& text)
{
    Engine::Int32 length = 0;
    // The signature's length comes back through `length` and is used for the copy, so zero bytes
    // inside it survive; the unique_ptr frees the buffer with delete[].
    std::unique_ptr<char[]> signature = gIAppEncRSA(&length, text.data(), static_cast<Engine::Int32>(text.size()),
                                                    key.publicExponent.c_str(), key.modulus.c_str());
    return std::string(signature.get(), static_cast<size_t>(length));
}

}  // namespace TextbookRsaKey
