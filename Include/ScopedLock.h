#ifndef ENGINE_SCOPEDLOCK_H
#define ENGINE_SCOPEDLOCK_H

#include "Mutex.h"

namespace Engine {

// Holds the mutex locked for the lifetime of the guard.
class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~ScopedLock() RELEASE() { mMutex.unlock(); }

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& mMutex;
};

}  // namespace Engine

#endif
