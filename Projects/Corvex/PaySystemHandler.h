#ifndef CORVEX_PAYSYSTEMHANDLER_H
#define CORVEX_PAYSYSTEMHANDLER_H

#include <map>
#include <string>

#include <json/json.h>

#include "PaySystem.h"
#include "Types.h"

// One payment channel: how to check its notifications and purchase records and
// what to answer it. Each worker owns one instance, made through the factory.
//
// Threads: startup on the main thread at start-up; handleRequest and
// genResponseString on an HTTP I/O thread with the worker's handler lock held
// (so at most one at a time per instance); handleTransaction on the worker
// thread without that lock, possibly while a notification is being checked;
// needCreateOrderSerial and needPay on the main thread without any lock.
class PaySystemHandler {
public:
    PaySystemHandler() = default;
    virtual ~PaySystemHandler() = default;
    PaySystemHandler(const PaySystemHandler&) = delete;
    PaySystemHandler& operator=(const PaySystemHandler&) = delete;

    // `options` is this pay type's section of cx.json; `isDebug` its Debug flag.
    // The caller ignores the result.
    virtual bool startup(bool isDebug, Json::Value& options) = 0;
    // Checks a purchase record forwarded by a game server. receiptData is
    // followed by a NUL. Returning false with RT_NoOrderSerial makes the core
    // delete the order row.
    virtual bool handleTransaction(const char* verifyUrl, const char* receiptData, Engine::Int32 receiptDataLength,
                                   PaySystem::Result* opResult) = 0;
    // Checks a channel notification. Must neither write to nor release
    // `connection`. True accepts it; an RT_Ok result is then stored and
    // delivered.
    virtual bool handleRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest* request,
                               PaySystem::Result* result) = 0;
    virtual bool needCreateOrderSerial() = 0;
    virtual bool needPay() = 0;
    // The whole body of the HTTP 200 answer to the channel.
    virtual std::string genResponseString(bool success) = 0;
};

// Makes one kind of handler. Each handler source file holds one static
// creator object that registers itself with the factory.
class PaySystemHandlerCreator {
public:
    PaySystemHandlerCreator() = default;
    virtual ~PaySystemHandlerCreator() = default;
    PaySystemHandlerCreator(const PaySystemHandlerCreator&) = delete;
    PaySystemHandlerCreator& operator=(const PaySystemHandlerCreator&) = delete;

    // Returns a new handler that the caller owns.
    virtual PaySystemHandler* create() const = 0;
};

// The process-wide registry from pay-type name to creator.
//
// Registration runs during static initialisation, in no fixed order between
// source files, so the instance is made on first use. Registration happens
// before main on one thread and create() is called on the main thread during
// start-up only; the factory takes no lock.
class PaySystemHandlerFactory {
public:
    static PaySystemHandlerFactory& getInstance();

    // A null creator is ignored; a second creator under one name replaces the
    // first. The creator is not owned.
    void registerCreator(const char* name, const PaySystemHandlerCreator* creator);
    void unregisterCreator(const char* name);
    // A new handler owned by the caller, or null when no creator has `name`.
    PaySystemHandler* create(const char* name);
    // Whether a creator is registered under `name`.
    bool knows(const char* name) const;

    PaySystemHandlerFactory(const PaySystemHandlerFactory&) = delete;
    PaySystemHandlerFactory& operator=(const PaySystemHandlerFactory&) = delete;

private:
    PaySystemHandlerFactory() = default;

    std::map<std::string, const PaySystemHandlerCreator*> mHandlerCreators;
};

// Defines the creator class "PaySystemHandlerCreator_" + handlerClass and one
// static instance of it that registers `handlerClass` under `registrationName`
// and unregisters it at process exit. Use once in each handler's source file.
#define REGISTER_PAY_SYSTEM_HANDLER(handlerClass, registrationName)                                                    \
    class PaySystemHandlerCreator_##handlerClass : public PaySystemHandlerCreator {                                    \
    public:                                                                                                            \
        PaySystemHandlerCreator_##handlerClass()                                                                       \
        {                                                                                                              \
            PaySystemHandlerFactory::getInstance().registerCreator(registrationName, this);                            \
        }                                                                                                              \
        ~PaySystemHandlerCreator_##handlerClass() override                                                             \
        {                                                                                                              \
            PaySystemHandlerFactory::getInstance().unregisterCreator(registrationName);                                \
        }                                                                                                              \
        PaySystemHandler* create() const override { return new handlerClass(); }                                       \
    };                                                                                                                 \
    static PaySystemHandlerCreator_##handlerClass sPaySystemHandlerCreator_##handlerClass

#endif
