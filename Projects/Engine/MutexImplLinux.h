/*
 * Backs the engine mutex with a default pthread mutex, and mirrors ownership in the base class's
 * atomic flag.
 */
#ifndef ENGINE_MUTEXIMPLLINUX_H
#define ENGINE_MUTEXIMPLLINUX_H

#include <pthread.h>

#include "MutexImpl.h"

namespace Engine {

class MutexImplLinux : public MutexImpl {
public:
    MutexImplLinux() { pthread_mutex_init(&mMutex, nullptr); }
    ~MutexImplLinux() override { pthread_mutex_destroy(&mMutex); }

    void lock() override
    {
        pthread_mutex_lock(&mMutex);
        mLocked.store(true, std::memory_order_relaxed);
    }

    void unlock() override
    {
        // The flag is cleared while the lock is still held, so a late clear cannot overwrite the
        // next owner's true.
        mLocked.store(false, std::memory_order_relaxed);
        pthread_mutex_unlock(&mMutex);
    }

private:
    pthread_mutex_t mMutex;
};

}  // namespace Engine

#endif
