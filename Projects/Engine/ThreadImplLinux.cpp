#include "ThreadImplLinux.h"

#include <unistd.h>

#include "Thread.h"

namespace Engine {

namespace {
const int kStopPauses = 30;
const useconds_t kStopPauseMicros = 100 * 1000;
}  // namespace

ThreadImplLinux::ThreadImplLinux() : mHandle(0) {}

ThreadImplLinux::~ThreadImplLinux()
{
    if (isRunning()) {
        stop();
    }
}

bool ThreadImplLinux::start()
{
    setStop(false);
    // Marked running before the thread exists, so that a run() that returns
    // at once is seen as finished rather than as never started.
    setRunning(true);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&mHandle, &attr, &ThreadImplLinux::threadFunction, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        mHandle = 0;
        setRunning(false);
        return false;
    }
    return true;
}

void ThreadImplLinux::stop()
{
    setStop(true);
    for (int pauses = 0; isRunning() && pauses < kStopPauses; ++pauses) {
        usleep(kStopPauseMicros);
    }
    if (isRunning() && mHandle != 0) {
        // Last resort for a body that never polls isStop().
        pthread_cancel(mHandle);
    }
    mHandle = 0;
    setRunning(false);
}

void* ThreadImplLinux::threadFunction(void* arg)
{
    ThreadImplLinux* impl = static_cast<ThreadImplLinux*>(arg);
    impl->setRunning(true);
    impl->getTarget()->run();
    impl->setRunning(false);
    return nullptr;
}

}  // namespace Engine
