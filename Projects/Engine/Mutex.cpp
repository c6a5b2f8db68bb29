#include "Mutex.h"

#include "MutexImplLinux.h"
#include "Types.h"

namespace Engine {

Mutex::Mutex() : mImpl(createImpl<MutexImplLinux>()) {}

Mutex::~Mutex()
{
    delete mImpl;
}

void Mutex::lock()
{
    mImpl->lock();
}

void Mutex::unlock()
{
    mImpl->unlock();
}

bool Mutex::isLocked() const
{
    return mImpl->isLocked();
}

}  // namespace Engine
