#ifndef CORVEX_SHA1_H
#define CORVEX_SHA1_H

#include <string>

#include "Types.h"

// Raw SHA-1 (FIPS 180-1) over byte buffers, block by block, for the channel
// signatures that need the 20 digest bytes themselves rather than hex text.
//
// Threads: an object is used by one thread at a time; objects share nothing,
// so handlers on different threads hash in parallel. No lock.
class CSHA1 {
public:
    // The 64 bytes of one block, also seen as sixteen 32-bit words.
    union SHA1_WORKSPACE_BLOCK {
        Engine::UInt8 c[64];
        Engine::UInt32 l[16];
    };

    enum ReportType {
        REPORT_HEX = 0,
        REPORT_DIGIT = 1,
    };

    CSHA1();
    // Resets, so no hash state outlives the object.
    ~CSHA1();
    CSHA1(const CSHA1&) = delete;
    CSHA1& operator=(const CSHA1&) = delete;

    // Starts a new digest; the last result stays readable through GetHash.
    void Reset();
    void Update(const Engine::UInt8* data, Engine::UInt32 len);
    // Pads, stores the digest, and wipes every intermediate value.
    void Final();
    // Copies the 20 bytes of the last digest.
    void GetHash(Engine::UInt8* puDest) const;

    // Feeds a whole file to Update; false when the name is null or the file
    // does not open.
    bool HashFile(const char* szFileName);
    // Appends the last digest to szReport, as upper-case hex bytes or decimal
    // numbers separated by spaces.
    void ReportHash(std::string& szReport, Engine::UInt8 uReportType = REPORT_HEX) const;

private:
    void Transform(Engine::UInt32* state, const Engine::UInt8* buffer);

    Engine::UInt32 m_state[5];
    Engine::UInt32 m_count[2];
    Engine::UInt8 m_buffer[64];
    Engine::UInt8 m_digest[20];
    Engine::UInt8 m_workspace[64];
    SHA1_WORKSPACE_BLOCK* m_block;
};

#endif
