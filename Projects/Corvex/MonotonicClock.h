#ifndef CORVEX_MONOTONICCLOCK_H
#define CORVEX_MONOTONICCLOCK_H

#include <chrono>

#include "Types.h"

// Milliseconds on a clock that never steps back, for waits and deadlines:
// a wall clock set back while the database is away would otherwise hold off
// reconnecting, expiring waiting notifications and releasing held payments
// for as long as the step. Any thread.
inline Engine::UInt64 monotonicMs()
{
    return static_cast<Engine::UInt64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

#endif
