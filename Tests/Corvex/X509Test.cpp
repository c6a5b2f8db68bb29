/*
 * Exercises CX509::DoEnde, which applies one of four RSA modes with a DER key to an input split
 * into blocks, using the 1024-bit and 2048-bit test pairs. run() drives one call into a buffer
 * prefilled with 0xEE and returns only the bytes reported as written. sealed() and signBlocks()
 * make reference private-key encryptions through OpenSSL's EVP API, without going through CX509.
 * The tests cover block splitting and zero fill, the room the output buffer needs, inputs that
 * must yield nothing, and the key pair a CX509 makes and stores itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "TestKeys.h"
#include "X509.h"

namespace {

const Engine::UInt8* bytesOf(const std::string& text)
{
    return reinterpret_cast<const Engine::UInt8*>(text.data());
}

// Runs one mode with a given key into a buffer of toSize bytes; the result
// holds the bytes written (empty when the operation returned 0).
std::string run(int mode, const std::string& key, const std::string& from, int toSize)
{
    CX509 rsa;
    // At least one byte, so data() points somewhere even when toSize is 0; the 0xEE fill is
    // overwritten only where DoEnde writes.
    std::vector<Engine::UInt8> to(static_cast<size_t>(toSize > 0 ? toSize : 1), 0xEE);
    const int written = rsa.DoEnde(bytesOf(key), static_cast<int>(key.size()), bytesOf(from),
                                   static_cast<int>(from.size()), to.data(), toSize, mode);
    // DoEnde must report between 0 and toSize bytes; 0 gives an empty result.
    EXPECT_GE(written, 0);
    EXPECT_LE(written, toSize);
    return std::string(reinterpret_cast<const char*>(to.data()), static_cast<size_t>(written));
}

// For example, text(3, 'a') is "abc"; the characters repeat every 26 positions.
std::string text(size_t length, char first)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += static_cast<char>(first + static_cast<char>(i % 26));
    }
    return out;
}

class X509Test : public ::testing::Test {
protected:
    // A 1024-bit pair, so every RSA block is 128 bytes.
    const std::string mPublic = TestKeys::publicKeyInfoDer(TestKeys::TK_Rsa1024);
    const std::string mPrivate = TestKeys::rsaPrivateKeyDer(TestKeys::TK_Rsa1024);

    // What the channel sends: each text encrypted with its private key as
    // one PKCS#1 v1.5 block of its own length, made by OpenSSL directly.
    static std::string sealed(const std::string& piece)
    {
        const char* pem = TestKeys::privatePem(TestKeys::TK_Rsa1024);
        BIO* bio = BIO_new_mem_buf(pem, -1);
        // With no digest set, EVP_PKEY_sign pads the raw bytes with PKCS#1 v1.5 and applies the
        // private key to them directly.
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        std::string out(512, '\0');
        // length holds the buffer size going in and the signature size coming out.
        size_t length = out.size();
        const bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_sign(context, reinterpret_cast<unsigned char*>(&out[0]), &length, bytesOf(piece),
                                      piece.size()) == 1;
        EVP_PKEY_CTX_free(context);
        EVP_PKEY_free(key);
        EXPECT_TRUE(ok);
        // 128 bytes on success, empty on any failure.
        out.resize(ok ? length : 0);
        return out;
    }

    // Texts of 117 bytes each (the last one shorter), sealed one by one.
    static std::string signBlocks(const std::string& plain)
    {
        std::string out;
        // 117 is 128 minus the 11 bytes of PKCS#1 v1.5 padding, the most one block can carry.
        for (size_t pos = 0; pos < plain.size(); pos += 117) {
            out += sealed(plain.substr(pos, 117));
        }
        return out;
    }
};

TEST_F(X509Test, PublicDecryptionRecoversPrivatelyEncryptedBlocksInOrder)
{
    const std::string one = text(20, 'a');
    const std::string first = sealed(one);
    ASSERT_EQ(128u, first.size());
    EXPECT_EQ(one, run(CX509::PublicKeyDecryption, mPublic, first, 1024));

    const std::string two = text(20, 'k');
    const std::string joined = first + sealed(two);
    ASSERT_EQ(256u, joined.size());
    // Two blocks are decrypted one after the other, and their texts are joined in order.
    EXPECT_EQ(one + two, run(CX509::PublicKeyDecryption, mPublic, joined, 1024));
}

TEST_F(X509Test, EncryptionTakes117ByteBlocksAndZeroFillsTheLastOne)
{
    // 117 bytes make one block, 118 two; the second carries one byte and 116 zeros.
    EXPECT_EQ(128u, run(CX509::PrivateKeyEncryption, mPrivate, text(117, 'a'), 1024).size());
    const std::string plain = text(118, 'a');
    const std::string blocks = run(CX509::PrivateKeyEncryption, mPrivate, plain, 1024);
    ASSERT_EQ(256u, blocks.size());
    // The zero fill survives decryption: 118 plus 116 is 234, two full 117-byte texts.
    EXPECT_EQ(plain + std::string(116, '\0'), run(CX509::PublicKeyDecryption, mPublic, blocks, 1024));

    // The other pair of modes round-trips the same way.
    const std::string secret = run(CX509::PublicKeyEncryption, mPublic, plain, 1024);
    ASSERT_EQ(256u, secret.size());
    EXPECT_EQ(plain + std::string(116, '\0'), run(CX509::PrivateKeyDecryption, mPrivate, secret, 1024));
}

TEST_F(X509Test, OutputBufferMustKeepRoomForOneMoreBlock)
{
    // Seven blocks of 117 bytes (819) fit in 1024; an eighth does not, since
    // 819 + 2 x 117 exceeds 1024.
    const std::string seven = text(7 * 117, 'a');
    // A failed run yields nothing at all, not even the blocks that did fit.
    EXPECT_EQ(seven, run(CX509::PublicKeyDecryption, mPublic, signBlocks(seven), 1024));
    const std::string eight = text(8 * 117, 'a');
    EXPECT_EQ("", run(CX509::PublicKeyDecryption, mPublic, signBlocks(eight), 1024));
}

TEST_F(X509Test, RefusesWhatItCannotRun)
{
    const std::string block = sealed(text(20, 'a'));
    struct Case {
        const char* what;
        int mode;
        std::string key;
        std::string from;
    };
    const Case cases[] = {
        {"a PKCS#1 RSAPublicKey not wrapped in a SubjectPublicKeyInfo", CX509::PublicKeyDecryption,
         TestKeys::rsaPublicKeyDer(TestKeys::TK_Rsa1024), block},
        {"a key of another pair", CX509::PublicKeyDecryption, TestKeys::publicKeyInfoDer(TestKeys::TK_Rsa2048), block},
        {"bytes that are no key", CX509::PublicKeyDecryption, "not a key", block},
        {"an empty input", CX509::PublicKeyDecryption, mPublic, ""},
        {"a block that was not private-key encrypted", CX509::PublicKeyDecryption, mPublic, std::string(128, 'x')},
        {"mode 4", 4, mPublic, block},
        {"mode -1", -1, mPublic, block},
    };
    for (const Case& c : cases) {
        // Each refusal must produce no bytes.
        EXPECT_EQ("", run(c.mode, c.key, c.from, 1024)) << c.what;
    }
}

TEST_F(X509Test, StoredKeysServeTheKeylessFormAndMadeKeysWork)
{
    CX509 rsa;
    Engine::UInt8 out[1024];
    // Before InitRsa there is no stored pair, so the keyless form writes nothing.
    EXPECT_EQ(0, rsa.DoEnde(bytesOf("abc"), 3, out, sizeof(out), CX509::PublicKeyEncryption));

    ASSERT_TRUE(rsa.InitRsa());
    Engine::UInt8* copy = nullptr;
    // GetPublicKey allocates the copy, and the caller frees it with delete[]; a null destination
    // returns 0.
    const Engine::UInt32 size = rsa.GetPublicKey(&copy);
    ASSERT_NE(nullptr, copy);
    const std::string publicKey(reinterpret_cast<const char*>(copy), size);
    delete[] copy;
    EXPECT_EQ(0u, rsa.GetPublicKey(nullptr));

    const std::string plain = text(117, 'q');
    const int written =
        rsa.DoEnde(bytesOf(plain), static_cast<int>(plain.size()), out, sizeof(out), CX509::PrivateKeyEncryption);
    // 117 bytes under the stored private half fill exactly one 128-byte block.
    ASSERT_EQ(128, written);
    const std::string block(reinterpret_cast<const char*>(out), static_cast<size_t>(written));
    // The stored public half, handed over as a key, reads what the stored
    // private half sealed.
    EXPECT_EQ(plain, run(CX509::PublicKeyDecryption, publicKey, block, 1024));
}

}  // namespace
