#ifndef ENGINE_MUTEX_H
#define ENGINE_MUTEX_H

#include "ThreadSafety.h"

namespace Engine {

class MutexImpl;

// A plain, non-recursive mutex: a thread that locks it twice blocks for ever.
class CAPABILITY("mutex") Mutex {
public:
    Mutex();
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE();
    void unlock() RELEASE();
    // A hint only (the packet ring's clear() uses it); not a synchronisation primitive.
    bool isLocked() const;

private:
    MutexImpl* mImpl;
};

}  // namespace Engine

#endif
