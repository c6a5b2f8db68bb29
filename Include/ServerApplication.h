#ifndef ENGINE_SERVERAPPLICATION_H
#define ENGINE_SERVERAPPLICATION_H

namespace Engine {

// Frame of a server program: startup once, then update() in a loop on the
// main thread until update() returns false or shutdown() is called.
class ServerApplication {
public:
    ServerApplication();
    virtual ~ServerApplication();

    ServerApplication(const ServerApplication&) = delete;
    ServerApplication& operator=(const ServerApplication&) = delete;

    virtual bool startup(int argc, char** argv);
    virtual bool update();
    virtual void onShutdown();

    // Called on the main thread; returns after onShutdown() has run once.
    void run();
    // Ends the loop after the current step; may be called from within update().
    void shutdown();

private:
    bool mRunning;
};

}  // namespace Engine

#endif
