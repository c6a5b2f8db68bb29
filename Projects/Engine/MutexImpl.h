#ifndef ENGINE_MUTEXIMPL_H
#define ENGINE_MUTEXIMPL_H

#include <atomic>

namespace Engine {

class MutexImpl {
public:
    MutexImpl() : mLocked(false) {}
    virtual ~MutexImpl() {}

    MutexImpl(const MutexImpl&) = delete;
    MutexImpl& operator=(const MutexImpl&) = delete;

    virtual void lock() {}
    virtual void unlock() {}
    bool isLocked() const { return mLocked.load(std::memory_order_relaxed); }

protected:
    // Read without the lock by isLocked(); atomic so that reading it is defined.
    std::atomic<bool> mLocked;
};

}  // namespace Engine

#endif
