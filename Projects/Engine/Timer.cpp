/*
 * Wall-clock milliseconds and millisecond sleeps on Linux. Timer owns a TimerImplLinux and
 * forwards each call to it.
 */
#include "Timer.h"

#include <sys/time.h>
#include <unistd.h>

#include "TimerImpl.h"

namespace Engine {

UInt64 TimerImplLinux::now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // For example, 12 s and 345678 µs give 12345 ms. Wall-clock time jumps if the system clock is
    // set.
    return static_cast<UInt64>(tv.tv_sec) * 1000 + static_cast<UInt64>(tv.tv_usec) / 1000;
}

void TimerImplLinux::sleep(UInt64 milliseconds)
{
    usleep(static_cast<UInt32>(milliseconds * 1000));
}

Timer::Timer() : mImpl(createImpl<TimerImplLinux>()) {}

Timer::~Timer()
{
    delete mImpl;
}

UInt64 Timer::now()
{
    return mImpl->now();
}

void Timer::sleep(UInt64 milliseconds)
{
    mImpl->sleep(milliseconds);
}

}  // namespace Engine
