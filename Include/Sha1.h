#ifndef ENGINE_SHA1_H
#define ENGINE_SHA1_H

#include <cstddef>

#include "Types.h"

namespace Engine {

// FIPS 180-1 digest state behind sha1.
class Sha1 {
public:
    Sha1();
    void processBytes(const void* data, size_t length);
    // Pads and returns the five result words.
    const UInt32* get_digest();

private:
    void processBlock();
    void processByte(UInt8 byte);

    UInt32 mH[5];
    UInt8 mBlock[64];
    size_t mBlockByteIndex;
    size_t mBitCountLow;
    size_t mBitCountHigh;
};

}  // namespace Engine

#endif
