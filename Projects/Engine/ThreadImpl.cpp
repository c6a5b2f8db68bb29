/*
 * Fallback thread behaviour: nothing starts, start() reports failure, stop() does nothing, and the
 * state begins stopped.
 */
#include "ThreadImpl.h"

namespace Engine {

ThreadImpl::ThreadImpl() : mTarget(nullptr), mRunning(false), mStop(true) {}

ThreadImpl::~ThreadImpl() {}

bool ThreadImpl::start()
{
    return false;
}

void ThreadImpl::stop() {}

}  // namespace Engine
