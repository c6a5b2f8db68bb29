/*
 * A mutex-guarded flag and condition variable: notify sets the flag and wakes one waiting thread.
 */
#include "ResultSignal.h"

#include <chrono>

void ResultSignal::notify()
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mNotified = true;
    }
    mCondition.notify_one();
}

bool ResultSignal::waitFor(Engine::UInt64 milliseconds)
{
    std::unique_lock<std::mutex> guard(mMutex);
    const bool notified =
        mCondition.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return mNotified; });
    // Cleared in every case, so one notify ends only one wait.
    mNotified = false;
    return notified;
}
