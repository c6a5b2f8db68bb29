#ifndef ENGINE_THREADIMPL_H
#define ENGINE_THREADIMPL_H

#include <atomic>

namespace Engine {

class Thread;

// Platform half of Engine::Thread. The running mark and the stop flag are
// written by one thread and read by another, hence atomic.
class ThreadImpl {
public:
    ThreadImpl();
    virtual ~ThreadImpl();

    ThreadImpl(const ThreadImpl&) = delete;
    ThreadImpl& operator=(const ThreadImpl&) = delete;

    virtual bool start();
    virtual void stop();

    bool isRunning() const { return mRunning.load(); }
    bool isStop() const { return mStop.load(); }
    void setRunning(bool running) { mRunning.store(running); }
    void setTarget(Thread* target) { mTarget = target; }
    Thread* getTarget() const { return mTarget; }

protected:
    void setStop(bool stop) { mStop.store(stop); }

private:
    Thread* mTarget;
    std::atomic<bool> mRunning;
    std::atomic<bool> mStop;
};

}  // namespace Engine

#endif
