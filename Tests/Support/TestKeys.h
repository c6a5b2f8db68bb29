#ifndef TESTS_SUPPORT_TESTKEYS_H
#define TESTS_SUPPORT_TESTKEYS_H

#include <string>

// RSA keys made with `openssl genrsa` for the tests, and the forms of them
// the code under test reads. Any thread.
namespace TestKeys {

enum KeyId {
    TK_Rsa1024,
    TK_Rsa2048,
};

// The private key as PEM text (PKCS#1).
const char* privatePem(KeyId id);
// DER SubjectPublicKeyInfo of the public half.
std::string publicKeyInfoDer(KeyId id);
// DER PKCS#1 RSAPublicKey of the public half (not wrapped).
std::string rsaPublicKeyDer(KeyId id);
// DER PKCS#1 RSAPrivateKey.
std::string rsaPrivateKeyDer(KeyId id);
// PKCS#1 v1.5 RSA signature of the SHA-1 digest of data.
std::string signSha1(KeyId id, const std::string& data);

}  // namespace TestKeys

#endif
