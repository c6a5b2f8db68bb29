/*
 * A base server loop: run calls update repeatedly until update returns false or shutdown clears
 * mRunning, then calls onShutdown once.
 */
#include "ServerApplication.h"

namespace Engine {

ServerApplication::ServerApplication() : mRunning(false) {}

ServerApplication::~ServerApplication() {}

bool ServerApplication::startup(int, char**)
{
    return false;
}

bool ServerApplication::update()
{
    return false;
}

void ServerApplication::onShutdown() {}

void ServerApplication::run()
{
    mRunning = true;
    while (mRunning) {
        // With the default update, run stops after a single pass.
        if (!update()) {
            shutdown();
        }
    }
    onShutdown();
}

void ServerApplication::shutdown()
{
    mRunning = false;
}

}  // namespace Engine
