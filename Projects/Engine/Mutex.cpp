#include "Mutex.h"

#include "MutexImplLinux.h"
#include "Types.h"

namespace Engine {

Mutex::Mutex() : mImpl(createImpl<MutexImplLinux>()) {}

Mutex::~Mutex()
{
    delete mImpl;
}

// The capability is the handle itself; the platform mutex behind it is not
// annotated, so the analysis stops here.
void Mutex::lock() NO_THREAD_SAFETY_ANALYSIS
{
    mImpl->lock();
}

void Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS
{
    mImpl->unlock();
}

bool Mutex::isLocked() const
{
    return mImpl->isLocked();
}

}  // namespace Engine
