#ifndef TESTS_SUPPORT_TEXTBOOKRSAKEY_H
#define TESTS_SUPPORT_TEXTBOOKRSAKEY_H

#include <memory>
#include <string>

#include <openssl/bn.h>

// Big numbers for the tests and fuzz targets, on OpenSSL's BN; a text that is
// not a number throws std::runtime_error. Any thread.
namespace BigNum {

struct Free {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
typedef std::unique_ptr<BIGNUM, Free> Ptr;

Ptr fromDecimal(const std::string& digits);
Ptr fromHex(const std::string& digits);
std::string toDecimal(const BIGNUM* number);
// Lower-case hex without leading zeros ("0" for zero).
std::string toLowerHex(const BIGNUM* number);

}  // namespace BigNum

// A small textbook-RSA key of the IApp kind, computed here from two fixed
// primes just below 2^64 (a modulus of 39 decimal digits), and its key text.
// The channel's side of the signature is gIAppEncRSA. Any thread.
namespace TextbookRsaKey {

struct Key {
    std::string privateExponent;  // decimal, the exponent we decrypt with
    std::string publicExponent;   // decimal, the channel's
    std::string modulus;          // decimal
};

Key make();
// Standard Base64 with "=" padding and no line breaks.
std::string base64(const std::string& bytes);
// The key text a channel hands out: Base64 of (40 characters, then Base64 of
// "<private exponent>+<modulus>").
std::string keyText(const Key& key);
// The channel's signature of `text` under the key's public exponent, made
// with the payment server's own encrypting half (gIAppEncRSA), so that the
// tests check the two halves against each other. Payment-server tests only:
// it links that server's code.
std::string sign(const Key& key, const std::string& text);

}  // namespace TextbookRsaKey

#endif
