/*
 * Encrypts and decrypts data of any length with RSA and PKCS#1 v1.5 padding by cutting it into
 * key-sized blocks, and keeps copies of a public and a private key. The constructor fills m_exOpr,
 * a four-entry table indexed by Mode that pairs each mode's member function with the stored key it
 * uses. Both DoEnde overloads dispatch through that table after a range check. Every operation
 * ends in runBlocks, which parses the DER key afresh on each call and runs the OpenSSL operation
 * block by block. The key-less DoEnde returns 0 until SetPublicKey/SetPrivateKey or InitRsa has
 * stored a key.
 */
#include "X509.h"

#include <cstring>
#include <vector>

// The block operations are named by the RSA interface that OpenSSL 3 keeps
// for compatibility; its deprecation notes would otherwise fail the build.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// Matches RSA_public_encrypt and its three siblings, so runBlocks can take any of them.
typedef int (*RsaOperation)(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);

const unsigned int kDefaultBits = 1024;
const unsigned long kPublicExponent = 3;
// PKCS#1 v1.5 padding takes 11 bytes of each encrypted block.
const int kPaddingSize = 11;

struct RsaFree {
    void operator()(RSA* rsa) const { RSA_free(rsa); }
};
typedef std::unique_ptr<RSA, RsaFree> RsaPtr;

struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

// d2i advances only the local cursor; input of another form gives an empty pointer, which callers
// treat as failure.
RsaPtr parseKey(const Engine::UInt8* key, int key_size, bool privateKey)
{
    if (key == nullptr || key_size <= 0) {
        return RsaPtr();
    }
    const unsigned char* cursor = key;
    return RsaPtr(privateKey ? d2i_RSAPrivateKey(nullptr, &cursor, key_size)
                             : d2i_RSA_PUBKEY(nullptr, &cursor, key_size));
}

// The block loop all four modes share: each input block of `blockLength`
// bytes (the last one zero-filled) goes through `operation`, and its output
// is appended only while the buffer keeps room for one more output of the
// same length.
int runBlocks(const Engine::UInt8* key, int key_size, bool privateKey, RsaOperation operation, bool encrypting,
              const Engine::UInt8* from, int from_size, Engine::UInt8* to, int to_size)
{
    if (from == nullptr || from_size <= 0 || to == nullptr || to_size <= 0) {
        return 0;
    }
    RsaPtr rsa = parseKey(key, key_size, privateKey);
    if (!rsa) {
        return 0;
    }
    const int keySize = RSA_size(rsa.get());
    // Encrypting feeds keySize-11 bytes a block and gets keySize back, while decrypting feeds
    // whole keySize blocks. With a 1024-bit key (keySize 128), 250 bytes to encrypt become three
    // blocks of 117, the last 16 bytes zero-filled, and 384 bytes out.
    const int blockLength = encrypting ? keySize - kPaddingSize : keySize;
    if (blockLength <= 0) {
        return 0;
    }
    std::vector<unsigned char> block(static_cast<size_t>(blockLength));
    std::vector<unsigned char> output(static_cast<size_t>(keySize));
    Engine::Int64 written = 0;
    for (int offset = 0; offset < from_size; offset += blockLength) {
        const int piece = from_size - offset < blockLength ? from_size - offset : blockLength;
        std::fill(block.begin(), block.end(), 0);
        std::memcpy(block.data(), from + offset, static_cast<size_t>(piece));
        // The whole zero-filled block is passed even when piece is shorter.
        const int produced = operation(blockLength, block.data(), output.data(), rsa.get(), RSA_PKCS1_PADDING);
        // OpenSSL reports failure as -1; one failed block discards all output by returning 0.
        if (produced < 0) {
            return 0;
        }
        // Room for twice this output is required. With 128-byte outputs, the third block is kept
        // only when to_size is at least 512, though 384 bytes are written. The 64-bit sum cannot
        // overflow.
        if (written + 2 * static_cast<Engine::Int64>(produced) > to_size) {
            return 0;
        }
        std::memcpy(to + written, output.data(), static_cast<size_t>(produced));
        written += produced;
    }
    return static_cast<int>(written);
}

// Reuses the buffer when the new key fits. At least one byte is allocated, so a zero-size key
// counts as stored, and the modes then fail in parseKey on its size.
void storeKey(std::unique_ptr<Engine::UInt8[]>& stored, Engine::UInt32& storedSize, const Engine::UInt8* key,
              Engine::UInt32 key_size)
{
    if (key == nullptr) {
        return;
    }
    if (!stored || key_size > storedSize) {
        stored.reset(new Engine::UInt8[key_size > 0 ? key_size : 1]);
    }
    std::memcpy(stored.get(), key, key_size);
    storedSize = key_size;
}

Engine::UInt32 copyKey(const std::unique_ptr<Engine::UInt8[]>& stored, Engine::UInt32 storedSize, Engine::UInt8** key)
{
    if (key == nullptr || !stored) {
        return 0;
    }
    *key = new Engine::UInt8[storedSize > 0 ? storedSize : 1];
    std::memcpy(*key, stored.get(), storedSize);
    return storedSize;
}

// The DER encoding that `encode` writes for rsa, stored as a key copy.
template <typename Encode>
bool storeEncoded(RSA* rsa, Encode encode, std::unique_ptr<Engine::UInt8[]>& stored, Engine::UInt32& storedSize)
{
    // Two-pass i2d call: a null output asks only for the length, and the second pass writes into
    // der and advances cursor.
    const int length = encode(rsa, nullptr);
    if (length <= 0) {
        return false;
    }
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    if (encode(rsa, &cursor) != length) {
        return false;
    }
    storeKey(stored, storedSize, der.data(), static_cast<Engine::UInt32>(length));
    return true;
}

}  // namespace

CX509::CX509() : CX509(kDefaultBits) {}

// Mapping 0 to the default here keeps m_bits non-zero after construction.
CX509::CX509(unsigned int bits) : m_bits(bits == 0 ? kDefaultBits : bits), m_public_key_size(0), m_private_key_size(0)
{
    fillTable();
}

// The table holds addresses of this object's own members, so a copy would point into the source;
// the header deletes copying.
void CX509::fillTable()
{
    m_exOpr[PublicKeyEncryption] = {&CX509::DoPublicKeyEncryption, &m_public_key, &m_public_key_size};
    m_exOpr[PublicKeyDecryption] = {&CX509::DoPublicKeyDecryption, &m_public_key, &m_public_key_size};
    m_exOpr[PrivateKeyEncryption] = {&CX509::DoPrivateKeyEncryption, &m_private_key, &m_private_key_size};
    m_exOpr[PrivateKeyDecryption] = {&CX509::DoPrivateKeyDecryption, &m_private_key, &m_private_key_size};
}

int CX509::DoEnde(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size, Engine::UInt8* to,
                  int to_size, int nFlag)
{
    if (nFlag < PublicKeyEncryption || nFlag > PrivateKeyDecryption) {
        return 0;
    }
    return (this->*m_exOpr[nFlag].lpDoEnde)(key, key_size, from, from_size, to, to_size);
}

int CX509::DoEnde(const Engine::UInt8* from, int from_size, Engine::UInt8* to, int to_size, int nFlag)
{
    if (nFlag < PublicKeyEncryption || nFlag > PrivateKeyDecryption) {
        return 0;
    }
    const tagOperator& entry = m_exOpr[nFlag];
    // key points at the unique_ptr member; an empty one means nothing was stored for this mode.
    if (!*entry.key) {
        return 0;
    }
    return (this->*entry.lpDoEnde)(entry.key->get(), static_cast<int>(*entry.key_size), from, from_size, to, to_size);
}

int CX509::DoPublicKeyEncryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                                 Engine::UInt8* to, int to_size)
{
    return runBlocks(key, key_size, false, RSA_public_encrypt, true, from, from_size, to, to_size);
}

int CX509::DoPublicKeyDecryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                                 Engine::UInt8* to, int to_size)
{
    return runBlocks(key, key_size, false, RSA_public_decrypt, false, from, from_size, to, to_size);
}

int CX509::DoPrivateKeyEncryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                                  Engine::UInt8* to, int to_size)
{
    return runBlocks(key, key_size, true, RSA_private_encrypt, true, from, from_size, to, to_size);
}

int CX509::DoPrivateKeyDecryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                                  Engine::UInt8* to, int to_size)
{
    return runBlocks(key, key_size, true, RSA_private_decrypt, false, from, from_size, to, to_size);
}

void CX509::SetPublicKey(const Engine::UInt8* key, Engine::UInt32 key_size)
{
    storeKey(m_public_key, m_public_key_size, key, key_size);
}

void CX509::SetPrivateKey(const Engine::UInt8* key, Engine::UInt32 key_size)
{
    storeKey(m_private_key, m_private_key_size, key, key_size);
}

Engine::UInt32 CX509::GetPublicKey(Engine::UInt8** key) const
{
    return copyKey(m_public_key, m_public_key_size, key);
}

Engine::UInt32 CX509::GetPrivateKey(Engine::UInt8** key) const
{
    return copyKey(m_private_key, m_private_key_size, key);
}

bool CX509::InitRsa()
{
    if (m_bits == 0) {
        return false;
    }
    RsaPtr rsa(RSA_new());
    std::unique_ptr<BIGNUM, BignumFree> exponent(BN_new());
    if (!rsa || !exponent || BN_set_word(exponent.get(), kPublicExponent) != 1 ||
        RSA_generate_key_ex(rsa.get(), static_cast<int>(m_bits), exponent.get(), nullptr) != 1) {
        return false;
    }
    // The public half is stored as SubjectPublicKeyInfo and the private half as PKCS#1, the forms
    // parseKey reads. The public copy is stored first, so it is already replaced if the private
    // encoding fails.
    return storeEncoded(rsa.get(), i2d_RSA_PUBKEY, m_public_key, m_public_key_size) &&
           storeEncoded(rsa.get(), i2d_RSAPrivateKey, m_private_key, m_private_key_size);
}
