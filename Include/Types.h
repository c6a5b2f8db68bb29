#ifndef ENGINE_TYPES_H
#define ENGINE_TYPES_H

#include <cstdint>

namespace Engine {

typedef int8_t Int8;
typedef uint8_t UInt8;
typedef int16_t Int16;
typedef uint16_t UInt16;
typedef int32_t Int32;
typedef uint32_t UInt32;
typedef int64_t Int64;
typedef uint64_t UInt64;

// Makes the platform implementation object behind a public handle.
template <typename T>
T* createImpl()
{
    return new T();
}

}  // namespace Engine

#endif
