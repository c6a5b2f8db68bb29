#ifndef CORVEX_IAPPRSA_H
#define CORVEX_IAPPRSA_H

#include <cstddef>
#include <memory>
#include <string>

#include "Types.h"

// The IApp signature check of the HM channel: the channel encrypts the
// lower-case hex MD5 of its data, padded with spaces, in 15-byte blocks with
// textbook RSA (no padding scheme) and writes each block as lower-case hex
// followed by a space. Its key reaches us as Base64 of (40 ignored characters,
// then Base64 of "<exponent>+<modulus>" in decimal).
//
// Both halves are here, the encrypting one (which only the channel uses) so
// that each half can be checked against the other.
//
// Every function works on its own data only, so any thread may call any of
// them at the same time; none logs. Bad input never makes them read or write
// outside their buffers: it gives a text that fails the comparison.

// A key as the block operations read it: numbers big-endian, right-aligned in
// their fields with zero bytes in front. `bits` fixes the block size: a block
// of (bits + 7) / 8 bytes, and a plaintext block one byte shorter.
struct R_RSA_PUBLIC_KEY {
    Engine::UInt16 bits;
    Engine::UInt8 modulus[128];
    Engine::UInt8 exponent[128];
};

// Key size the IApp helpers always announce: 16-byte blocks, 15-byte plaintext.
const Engine::UInt16 kIAppKeyBits = 128;
// Longest decimal number of a key, and longest hex block of a signature.
const size_t kIAppMaxDecimalDigits = 64;
const size_t kIAppMaxBlockHexDigits = 64;
// Size of the buffer an IApp key text is unpacked into.
const size_t kIAppKeyBufferSize = 130;

// Unpacks an IApp key text (NUL-terminated Base64) into szOutput, which holds
// outputSize bytes: the text is decoded (at most 127 bytes), its first 40
// characters are dropped, and the rest is decoded again, NUL-terminated.
// A text that breaks a limit leaves szOutput empty.
void gIAppBase64Decode(const char* szInput, char* szOutput, size_t outputSize);

// Decrypts the hex blocks of `input` (inputLen characters) with the decimal
// exponent szPrivatekey and the decimal modulus szModKey. Returns the
// plaintext as a new NUL-terminated text, trailing spaces removed, its length
// in *outputLen. A key of more than 64 digits, of other characters than
// digits, or with a modulus of 0, and a signature with a block of other
// characters than "0"-"9" and "a"-"f" or longer than 64 digits, give an empty
// text. Blocks after the first zero byte of the plaintext are checked but not
// decrypted, since they cannot change the text.
std::unique_ptr<char[]> gIAppDecRSA(Engine::Int32* outputLen, const char* input, Engine::Int32 inputLen,
                                    const char* szPrivatekey, const char* szModKey);

// Whether gIAppDecRSA of the same arguments gives exactly `expected`, with
// work bounded by what can still match: decryption stops at the first block
// after which the plaintext can no longer become `expected`. A signature of
// hundreds of thousands of blocks made without the key so costs one or two
// modular exponentiations instead of one per block, on an HTTP I/O thread.
bool gIAppDecRSAMatches(const char* expected, const char* input, Engine::Int32 inputLen, const char* szPrivatekey,
                        const char* szModKey);

// The channel's side, the inverse of gIAppDecRSA: pads the inputLen bytes of
// `input` with spaces to whole 15-byte blocks, raises each block to the
// decimal exponent szPublicKey modulo the decimal modulus szModKey and writes
// it as 32 lower-case hex digits (more only for a modulus above 2^128)
// followed by one space. Returns the new NUL-terminated text, its length in
// *outputLen; a key unusable as for gIAppDecRSA gives an empty text.
std::unique_ptr<char[]> gIAppEncRSA(Engine::Int32* outputLen, const char* input, Engine::Int32 inputLen,
                                    const char* szPublicKey, const char* szModKey);

// Standard Base64 of `length` bytes at `data`, "=" padded, without line
// breaks: what gIAppBase64Decode reads, at each of its two layers.
std::string Base64_Encode(const void* data, size_t length);

// The MD5 of inlen bytes at pInput as 32 lower-case hex digits and a NUL.
void gIAppMD5(const void* pInput, size_t inlen, char (&szOutput)[33]);

// The decimal digit text `decimal` as lower-case hex without leading zeros
// ("0" for zero), written with its NUL into hexOutput (outputSize bytes).
// False, with hexOutput empty, for an empty text, a character other than a
// decimal digit, more than 64 digits, or a result that does not fit.
bool absc_BigDigit_To_HexDigit(const char* decimal, char* hexOutput, size_t outputSize);

// The number in a key field as lower-case hex without leading zeros ("0" for
// zero), written with its NUL into hexOutput (outputSize bytes). False, with
// hexOutput empty, when it does not fit.
bool absc_RSAStruct_To_HexStr(const Engine::UInt8 (&field)[128], char* hexOutput, size_t outputSize);

// The hex digit text `hex` ("0"-"9", "a"-"f", "A"-"F") back as decimal
// digits without leading zeros ("0" for zero), written with its NUL into
// decimalOutput (outputSize bytes). False, with decimalOutput empty, for an
// empty text, another character, or a result that does not fit.
bool absc_HexDigit_To_BigDigit(const char* hex, char* decimalOutput, size_t outputSize);

#endif
