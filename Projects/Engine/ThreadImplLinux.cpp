#include "ThreadImplLinux.h"

#include <unistd.h>

#include "ScopedLock.h"
#include "Thread.h"

namespace Engine {

namespace {
const int kStopPauses = 30;
const useconds_t kStopPauseMicros = 100 * 1000;

// The object whose body the calling thread runs, if any. A body that stops,
// restarts or destroys its own object must not wait for its own end.
thread_local const ThreadImplLinux* tRunningBody = nullptr;
}  // namespace

ThreadImplLinux::ThreadImplLinux() : mHandle(), mHasHandle(false) {}

ThreadImplLinux::~ThreadImplLinux()
{
    if (!calledFromBody()) {
        stop();
        return;
    }
    // Destroyed by its own body: nobody is left to join the thread, so the
    // system frees it when the body returns, and the body no longer touches
    // this object on its way out.
    setStop(true);
    tRunningBody = nullptr;
    pthread_t handle;
    if (takeHandle(handle)) {
        pthread_detach(handle);
    }
}

bool ThreadImplLinux::start()
{
    if (calledFromBody() || isRunning()) {
        // One body at a time: a second thread would have no handle to join.
        return false;
    }
    // A body that ended by itself has not been joined yet; it has returned,
    // so this does not wait for long.
    pthread_t previous;
    if (takeHandle(previous)) {
        pthread_join(previous, nullptr);
    }
    setStop(false);
    // Marked running before the thread exists, so that a run() that returns
    // at once is seen as finished rather than as never started.
    setRunning(true);

    ScopedLock lock(mHandleMutex);
    if (pthread_create(&mHandle, nullptr, &ThreadImplLinux::threadFunction, this) != 0) {
        setRunning(false);
        return false;
    }
    mHasHandle = true;
    return true;
}

void ThreadImplLinux::stop()
{
    setStop(true);
    if (calledFromBody()) {
        // A body cannot wait for its own end: it ends when it next looks at
        // isStop(), and its owner's stop() or destructor joins it.
        return;
    }
    for (int pauses = 0; isRunning() && pauses < kStopPauses; ++pauses) {
        usleep(kStopPauseMicros);
    }
    pthread_t handle;
    if (!takeHandle(handle)) {
        return;
    }
    if (isRunning()) {
        // Last resort for a body that never polls isStop(). It ends at its
        // next cancellation point, and the join waits for that: whatever the
        // body uses may be destroyed as soon as stop() returns.
        pthread_cancel(handle);
    }
    pthread_join(handle, nullptr);
    setRunning(false);
}

bool ThreadImplLinux::calledFromBody() const
{
    return tRunningBody == this;
}

bool ThreadImplLinux::takeHandle(pthread_t& handle)
{
    ScopedLock lock(mHandleMutex);
    if (!mHasHandle) {
        return false;
    }
    handle = mHandle;
    mHasHandle = false;
    return true;
}

void* ThreadImplLinux::threadFunction(void* arg)
{
    ThreadImplLinux* impl = static_cast<ThreadImplLinux*>(arg);
    tRunningBody = impl;
    impl->getTarget()->run();
    // Cleared when the body destroyed its own object.
    if (tRunningBody == impl) {
        impl->setRunning(false);
    }
    tRunningBody = nullptr;
    return nullptr;
}

}  // namespace Engine
