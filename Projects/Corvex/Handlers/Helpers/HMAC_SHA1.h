#ifndef CORVEX_HMAC_SHA1_H
#define CORVEX_HMAC_SHA1_H

#include <memory>

#include "SHA1.h"
#include "Types.h"

// HMAC (RFC 2104) with SHA-1 and a 64-byte block. The hash state of the base
// class is reused for the key, inner and outer hashes.
//
// Threads: one thread at a time per object (handlers build one per
// signature); no lock.
class CHMAC_SHA1 : public CSHA1 {
public:
    enum {
        SHA1_DIGEST_LENGTH = 20,
        SHA1_BLOCK_SIZE = 64,
        HMAC_BUF_LEN = 4096,
    };

    CHMAC_SHA1();

    // Writes the 20-byte HMAC-SHA1 of text_len bytes at text under key_len
    // bytes at key into digest. Neither input needs a terminator; a negative
    // length counts as 0. Messages of any length give the RFC 2104 result.
    void HMAC_SHA1(const Engine::UInt8* text, Engine::Int32 text_len, const Engine::UInt8* key, Engine::Int32 key_len,
                   Engine::UInt8* digest);

private:
    Engine::UInt8 m_ipad[SHA1_BLOCK_SIZE];
    Engine::UInt8 m_opad[SHA1_BLOCK_SIZE];
    std::unique_ptr<Engine::UInt8[]> szReport;
    std::unique_ptr<Engine::UInt8[]> SHA1_Key;
    std::unique_ptr<Engine::UInt8[]> AppendBuf1;
    std::unique_ptr<Engine::UInt8[]> AppendBuf2;
};

#endif
