#ifndef ENGINE_TIMER_H
#define ENGINE_TIMER_H

#include "Types.h"

namespace Engine {

class TimerImpl;

// Wall clock in milliseconds and a sleep. Stateless: make one where needed.
class Timer {
public:
    Timer();
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Milliseconds since the Unix epoch.
    UInt64 now();
    // Suspends the calling thread; the pause is passed on in 32-bit
    // microseconds, so milliseconds must stay below 4,294,967.
    void sleep(UInt64 milliseconds);

private:
    TimerImpl* mImpl;
};

}  // namespace Engine

#endif
