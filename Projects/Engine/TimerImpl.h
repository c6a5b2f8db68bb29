/*
 * Timer's platform interface: the base class reads time 0 and never sleeps, and TimerImplLinux
 * replaces both methods.
 */
#ifndef ENGINE_TIMERIMPL_H
#define ENGINE_TIMERIMPL_H

#include "Types.h"

namespace Engine {

class TimerImpl {
public:
    virtual ~TimerImpl() {}
    virtual UInt64 now() { return 0; }
    virtual void sleep(UInt64) {}
};

class TimerImplLinux : public TimerImpl {
public:
    UInt64 now() override;
    void sleep(UInt64 milliseconds) override;
};

}  // namespace Engine

#endif
