#include "PaySystemHandler.h"

PaySystemHandlerFactory& PaySystemHandlerFactory::getInstance()
{
    // A function-local static is built on first use, whichever handler source
    // file registers first, and destroyed after every creator object that
    // registered during static initialisation has unregistered.
    static PaySystemHandlerFactory instance;
    return instance;
}

void PaySystemHandlerFactory::registerCreator(const char* name, const PaySystemHandlerCreator* creator)
{
    if (name == nullptr || creator == nullptr) {
        return;
    }
    mHandlerCreators[name] = creator;
}

void PaySystemHandlerFactory::unregisterCreator(const char* name)
{
    if (name == nullptr) {
        return;
    }
    mHandlerCreators.erase(name);
}

PaySystemHandler* PaySystemHandlerFactory::create(const char* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    auto it = mHandlerCreators.find(name);
    if (it == mHandlerCreators.end()) {
        return nullptr;
    }
    return it->second->create();
}

bool PaySystemHandlerFactory::knows(const char* name) const
{
    return name != nullptr && mHandlerCreators.count(name) != 0;
}
