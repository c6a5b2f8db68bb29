/*
 * Thread forwards start, stop and the state queries to a Linux platform object it owns, and that
 * object calls back into run() on the new thread.
 */
#include "Thread.h"

#include "ThreadImplLinux.h"
#include "Types.h"

namespace Engine {

Thread::Thread() : mImpl(createImpl<ThreadImplLinux>())
{
    mImpl->setTarget(this);
}

Thread::~Thread()
{
    delete mImpl;
}

void Thread::run() {}

bool Thread::start()
{
    return mImpl->start();
}

void Thread::stop()
{
    mImpl->stop();
}

bool Thread::isRunning() const
{
    return mImpl->isRunning();
}

bool Thread::isStop() const
{
    return mImpl->isStop();
}

}  // namespace Engine
