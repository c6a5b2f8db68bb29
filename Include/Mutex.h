#ifndef ENGINE_MUTEX_H
#define ENGINE_MUTEX_H

namespace Engine {

class MutexImpl;

// A plain, non-recursive mutex: a thread that locks it twice blocks for ever.
class Mutex {
public:
    Mutex();
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // A hint only (the packet ring's clear() uses it); not a synchronisation primitive.
    bool isLocked() const;

private:
    MutexImpl* mImpl;
};

}  // namespace Engine

#endif
