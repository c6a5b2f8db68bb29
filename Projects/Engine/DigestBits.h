#ifndef ENGINE_DIGESTBITS_H
#define ENGINE_DIGESTBITS_H

#include <cstddef>
#include <string>

#include "Types.h"

namespace Engine {

// Shared by the digest classes and StringUtils.

// The count bytes as lower-case hex, two digits each.
std::string toHex(const UInt8* bytes, size_t count);

// Rotates x left by n bits, 0 < n < 32.
inline UInt32 rotl(UInt32 x, int n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace Engine

#endif
