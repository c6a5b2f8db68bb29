#ifndef ENGINE_THREADIMPLLINUX_H
#define ENGINE_THREADIMPLLINUX_H

#include <pthread.h>

#include "Mutex.h"
#include "ThreadImpl.h"
#include "ThreadSafety.h"

namespace Engine {

// A joinable POSIX thread. Its handle is joined or detached exactly once:
// whoever takes it out under mHandleMutex (stop(), the destructor, or start()
// for a body that has ended by itself) does so after dropping the lock, so a
// body that stops its own object is never waited for under that lock. A body
// never joins its own thread.
class ThreadImplLinux : public ThreadImpl {
public:
    ThreadImplLinux();
    ~ThreadImplLinux() override;

    bool start() override EXCLUDES(mHandleMutex);
    void stop() override EXCLUDES(mHandleMutex);

    static void* threadFunction(void* arg);

private:
    // Whether the calling thread is the one running this object's body.
    bool calledFromBody() const;
    // Hands the handle of the last thread started to one caller only, who
    // then joins or detaches it; false when there is none.
    bool takeHandle(pthread_t& handle) EXCLUDES(mHandleMutex);

    Mutex mHandleMutex;
    pthread_t mHandle GUARDED_BY(mHandleMutex);
    bool mHasHandle GUARDED_BY(mHandleMutex);
};

}  // namespace Engine

#endif
