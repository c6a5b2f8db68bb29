#ifndef ENGINE_DIGESTBITS_H
#define ENGINE_DIGESTBITS_H

#include "Types.h"

namespace Engine {

// Shared by the digest classes.

// Rotates x left by n bits, 0 < n < 32.
inline UInt32 rotl(UInt32 x, int n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace Engine

#endif
