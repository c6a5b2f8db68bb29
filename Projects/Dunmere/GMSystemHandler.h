#ifndef DUNMERE_GMSYSTEMHANDLER_H
#define DUNMERE_GMSYSTEMHANDLER_H

#include <map>
#include <string>
#include <vector>

#include "GMDefine.h"
#include "GMSystem.h"

// The handler of one GM action. Each GM worker makes its own instance of a
// handler on first use, runs it on its own thread one request at a time and
// destroys it through this base; handlers need no locks of their own.
class GMSystemHandler {
public:
    GMSystemHandler() = default;
    virtual ~GMSystemHandler() = default;

    GMSystemHandler(const GMSystemHandler&) = delete;
    GMSystemHandler& operator=(const GMSystemHandler&) = delete;

    // Worker thread, once the request is recorded. True when the handler has
    // answered (sendToWeb) or queued a command for a game server
    // (GMSystem::addDataToGS; the request must not be touched after that,
    // since the game server's answer may finish it at once). False when the
    // request failed: the worker answers it with its mResult (GMR_Unknown
    // unless the handler set another) and the data "{}".
    virtual bool handle(GMRequest* request, GMSystem* target) = 0;

    // Appends the day suffixes "YYYY_MM_DD" of the daily log tables that
    // cover [startTime, stopTime] (Unix seconds), newest first, one per local
    // calendar day, both end days included. 0 means now for either end, and
    // a stop later than now is now; a start after the stop appends nothing.
    void getLogTableSuffix(long startTime, long stopTime, std::vector<std::string>& tableNames) const;
};

// Makes one kind of handler. Each handler's source file holds one static
// creator object (see GM_REGISTER_HANDLER) that registers itself.
class GMSystemHandlerCreator {
public:
    GMSystemHandlerCreator() = default;
    virtual ~GMSystemHandlerCreator() = default;

    GMSystemHandlerCreator(const GMSystemHandlerCreator&) = delete;
    GMSystemHandlerCreator& operator=(const GMSystemHandlerCreator&) = delete;

    // Any worker thread; the caller owns the new handler.
    virtual GMSystemHandler* create() const = 0;
};

// The process-wide table of creators by action. Registration runs during
// static initialisation and unregistration at exit, both on the main thread
// before and after every other thread; create() is called by the workers
// meanwhile and only reads the table.
class GMSystemHandlerFactory {
public:
    static GMSystemHandlerFactory& getInstance();

    // Replaces an earlier creator of the action; a null creator is ignored.
    void registerCreator(GMAction action, const GMSystemHandlerCreator* creator);
    void unregisterCreator(GMAction action);
    // A new handler for the action, or null when none is registered.
    GMSystemHandler* create(GMAction action) const;

    GMSystemHandlerFactory(const GMSystemHandlerFactory&) = delete;
    GMSystemHandlerFactory& operator=(const GMSystemHandlerFactory&) = delete;

private:
    GMSystemHandlerFactory() = default;

    std::map<GMAction, const GMSystemHandlerCreator*> mHandlerCreators;
};

// Defines the creator class "GMSystemHandlerCreator_" + handlerClass and one
// static instance of it that registers `handlerClass` under `action` and
// unregisters it at process exit. Use once in each handler's source file.
#define GM_REGISTER_HANDLER(handlerClass, action)                                                                      \
    class GMSystemHandlerCreator_##handlerClass : public GMSystemHandlerCreator {                                      \
    public:                                                                                                            \
        GMSystemHandlerCreator_##handlerClass()                                                                        \
        {                                                                                                              \
            GMSystemHandlerFactory::getInstance().registerCreator(action, this);                                       \
        }                                                                                                              \
        ~GMSystemHandlerCreator_##handlerClass() override                                                              \
        {                                                                                                              \
            GMSystemHandlerFactory::getInstance().unregisterCreator(action);                                           \
        }                                                                                                              \
        GMSystemHandler* create() const override { return new handlerClass(); }                                        \
    };                                                                                                                 \
    static GMSystemHandlerCreator_##handlerClass sGMSystemHandlerCreator_##handlerClass

#endif
