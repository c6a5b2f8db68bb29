#ifndef ENGINE_MONOTONICCLOCK_H
#define ENGINE_MONOTONICCLOCK_H

#include <chrono>

#include "Types.h"

namespace Engine {

// Milliseconds on a clock that never steps back, for waits and deadlines:
// a wall clock set back while a database is away would otherwise hold off
// reconnecting, expiring waiting requests and releasing held payments for as
// long as the step. Any thread.
inline UInt64 monotonicMs()
{
    return static_cast<UInt64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace Engine

#endif
