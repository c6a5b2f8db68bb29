#ifndef CORVEX_RESULTSIGNAL_H
#define CORVEX_RESULTSIGNAL_H

#include <condition_variable>
#include <mutex>

#include "Types.h"

// Lets the main loop pause between passes and still start its next pass as
// soon as a worker has queued something for it (a stored payment, an order
// serial, a recorded confirmation): a payment then goes out to its game
// server at once instead of after the rest of the pause.
//
// Threads: notify from any thread; waitFor from the main thread. mMutex is a
// leaf lock that guards the flag alone.
class ResultSignal {
public:
    void notify();
    // Returns at once when notify was called since the last wait, else after
    // `milliseconds` at most. True when it was notified.
    bool waitFor(Engine::UInt64 milliseconds);

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mNotified = false;
};

#endif
