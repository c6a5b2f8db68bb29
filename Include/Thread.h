#ifndef ENGINE_THREAD_H
#define ENGINE_THREAD_H

namespace Engine {

class ThreadImpl;

// A system thread running the virtual run(). Bodies poll isStop() so that
// stop() ends them without cancellation; a body that never polls is
// cancelled 3 seconds after stop(). A subclass calls stop() in its own
// destructor, while its members are still alive: stop() returns only once
// the body has ended, so nothing it uses is destroyed under it.
class Thread {
public:
    Thread();
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run();

    // Called by the owner's thread. False when the system refused the thread
    // or a body is still running.
    bool start();
    // Called by the owner's thread: sets the stop flag, waits up to 30 pauses
    // of 100 ms, then cancels the thread, and returns once the body has ended
    // (a cancelled one at its next cancellation point). Called from the body
    // itself it only sets the stop flag; the owner's stop() or destructor
    // then waits for the end.
    void stop();
    bool isRunning() const;
    bool isStop() const;

private:
    ThreadImpl* mImpl;
};

}  // namespace Engine

#endif
