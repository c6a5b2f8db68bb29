#ifndef ENGINE_MD5_H
#define ENGINE_MD5_H

#include <cstddef>
#include <string>

#include "Types.h"

namespace Engine {

// RFC 1321 digest state behind calMD5.
class MD5 {
public:
    MD5();
    explicit MD5(const std::string& text);
    void update(const void* data, size_t length);
    // Finalises once and returns the 16 digest bytes.
    const UInt8* digest();
    std::string toString();

private:
    void transform(const UInt8 block[64]);
    void finish();

    UInt32 _state[4];
    UInt32 _count[2];
    UInt8 _buffer[64];
    UInt8 _digest[16];
    bool _finished;
};

}  // namespace Engine

#endif
