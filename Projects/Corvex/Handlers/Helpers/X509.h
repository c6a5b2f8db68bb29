#ifndef CORVEX_X509_H
#define CORVEX_X509_H

#include <memory>

#include "Types.h"

// RSA with PKCS#1 v1.5 padding over data of any length, block after block,
// on OpenSSL's RSA operations. Public-key modes take the key as DER bytes of
// a SubjectPublicKeyInfo holding an RSA key; private-key modes take the DER
// bytes of a PKCS#1 RSAPrivateKey.
//
// Every operation returns the number of bytes written to `to`, or 0 on any
// failure (a key in another form, a block the operation refuses, an output
// buffer too small, an unknown mode, empty input); what `to` holds after a
// failure means nothing. Nothing is ever written past to_size bytes or read
// past from_size bytes, and nothing is logged.
//
// Threads: one thread at a time per object; objects share nothing. No lock.
class CX509 {
public:
    enum Mode {
        PublicKeyEncryption = 0,
        PublicKeyDecryption = 1,
        PrivateKeyEncryption = 2,
        PrivateKeyDecryption = 3,
    };

    typedef int (CX509::*LPFUNEX)(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                                  Engine::UInt8* to, int to_size);

    // One mode: its operation and the stored key it uses when run without one.
    struct tagOperator {
        LPFUNEX lpDoEnde;
        std::unique_ptr<Engine::UInt8[]>* key;
        Engine::UInt32* key_size;
    };

    CX509();
    // `bits` is the size of keys made by InitRsa; 0 means 1024.
    explicit CX509(unsigned int bits);
    ~CX509() = default;
    CX509(const CX509&) = delete;
    CX509& operator=(const CX509&) = delete;

    // Runs mode nFlag (0 to 3, see Mode) with the given key.
    int DoEnde(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size, Engine::UInt8* to,
               int to_size, int nFlag);
    // Runs mode nFlag with the key stored for it; 0 when none is stored.
    int DoEnde(const Engine::UInt8* from, int from_size, Engine::UInt8* to, int to_size, int nFlag);

    int DoPublicKeyEncryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                              Engine::UInt8* to, int to_size);
    int DoPublicKeyDecryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                              Engine::UInt8* to, int to_size);
    int DoPrivateKeyEncryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                               Engine::UInt8* to, int to_size);
    int DoPrivateKeyDecryption(const Engine::UInt8* key, int key_size, const Engine::UInt8* from, int from_size,
                               Engine::UInt8* to, int to_size);

    // Stored key copies. A null key changes nothing.
    void SetPublicKey(const Engine::UInt8* key, Engine::UInt32 key_size);
    void SetPrivateKey(const Engine::UInt8* key, Engine::UInt32 key_size);
    // A new copy (delete[] by the caller) and its size; 0 for a null out-pointer
    // or when no key is stored.
    Engine::UInt32 GetPublicKey(Engine::UInt8** key) const;
    Engine::UInt32 GetPrivateKey(Engine::UInt8** key) const;
    // Makes a key of the configured size with public exponent 3 and stores
    // both halves in the forms the modes take.
    bool InitRsa();

private:
    void fillTable();

    Engine::UInt32 m_bits;
    Engine::UInt32 m_public_key_size;
    std::unique_ptr<Engine::UInt8[]> m_public_key;
    Engine::UInt32 m_private_key_size;
    std::unique_ptr<Engine::UInt8[]> m_private_key;
    tagOperator m_exOpr[4];
};

#endif
