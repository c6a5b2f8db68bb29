#include "HMAC_SHA1.h"

#include <algorithm>
#include <cstring>

CHMAC_SHA1::CHMAC_SHA1()
    : szReport(new Engine::UInt8[HMAC_BUF_LEN]), SHA1_Key(new Engine::UInt8[HMAC_BUF_LEN]),
      AppendBuf1(new Engine::UInt8[HMAC_BUF_LEN]), AppendBuf2(new Engine::UInt8[HMAC_BUF_LEN])
{}

void CHMAC_SHA1::HMAC_SHA1(const Engine::UInt8* text, Engine::Int32 text_len, const Engine::UInt8* key,
                           Engine::Int32 key_len, Engine::UInt8* digest)
{
    const Engine::UInt32 textLength = text_len > 0 ? static_cast<Engine::UInt32>(text_len) : 0;
    const Engine::UInt32 keyLength = key_len > 0 ? static_cast<Engine::UInt32>(key_len) : 0;

    std::memset(SHA1_Key.get(), 0, SHA1_BLOCK_SIZE);
    std::memset(m_ipad, 0x36, sizeof(m_ipad));
    std::memset(m_opad, 0x5C, sizeof(m_opad));

    if (keyLength > SHA1_BLOCK_SIZE) {
        Reset();
        Update(key, keyLength);
        Final();
        GetHash(SHA1_Key.get());
    } else if (keyLength > 0) {
        std::memcpy(SHA1_Key.get(), key, keyLength);
    }

    // Inner hash: the pad, then the message. What does not fit beside the pad
    // in the buffer is hashed straight from the caller's bytes, so a long
    // message never overruns it.
    for (int i = 0; i < SHA1_BLOCK_SIZE; ++i) {
        m_ipad[i] ^= SHA1_Key[i];
    }
    const Engine::UInt32 buffered = std::min<Engine::UInt32>(textLength, HMAC_BUF_LEN - SHA1_BLOCK_SIZE);
    std::memcpy(AppendBuf1.get(), m_ipad, SHA1_BLOCK_SIZE);
    if (buffered > 0) {
        std::memcpy(AppendBuf1.get() + SHA1_BLOCK_SIZE, text, buffered);
    }
    Reset();
    Update(AppendBuf1.get(), SHA1_BLOCK_SIZE + buffered);
    if (textLength > buffered) {
        Update(text + buffered, textLength - buffered);
    }
    Final();
    GetHash(szReport.get());

    // Outer hash: the pad, then the inner digest.
    for (int i = 0; i < SHA1_BLOCK_SIZE; ++i) {
        m_opad[i] ^= SHA1_Key[i];
    }
    std::memcpy(AppendBuf2.get(), m_opad, SHA1_BLOCK_SIZE);
    std::memcpy(AppendBuf2.get() + SHA1_BLOCK_SIZE, szReport.get(), SHA1_DIGEST_LENGTH);
    Reset();
    Update(AppendBuf2.get(), SHA1_BLOCK_SIZE + SHA1_DIGEST_LENGTH);
    Final();
    GetHash(digest);
}
