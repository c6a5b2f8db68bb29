#ifndef ENGINE_THREADIMPLLINUX_H
#define ENGINE_THREADIMPLLINUX_H

#include <pthread.h>

#include "ThreadImpl.h"

namespace Engine {

class ThreadImplLinux : public ThreadImpl {
public:
    ThreadImplLinux();
    ~ThreadImplLinux() override;

    bool start() override;
    void stop() override;

    static void* threadFunction(void* arg);

private:
    pthread_t mHandle;
};

}  // namespace Engine

#endif
