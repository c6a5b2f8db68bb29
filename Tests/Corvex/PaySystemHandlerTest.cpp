/*
 * Exercises the pay-system handler factory reached through getInstance and the copying of
 * PaySystem::Result. A handler type registered during static initialisation must be created by its
 * exact name, as a new object on each call, while unregistered, case-altered, padded, empty and
 * null names must give nothing. Creators registered at run time replace earlier ones, are
 * unaffected by a null registration and can be removed again. NamedHandler returns its tag as the
 * response string, so tagOf can tell which creator built a handler, with "none" meaning no
 * handler. One loop checks every pay type from PT_Internal to PT_Tovrel against the factory, and
 * the last test checks that a Result keeps its fields when copied through a std::list.
 */
#include <gtest/gtest.h>

#include <memory>

#include "PaySystemHandler.h"
#include "PayType.h"

namespace {

// Stub handler whose only observable behaviour is its tag, returned as the response string; every
// other override reports false.
class NamedHandler : public PaySystemHandler {
public:
    explicit NamedHandler(int tag) : mTag(tag) {}
    bool startup(bool, Json::Value&) override { return false; }
    bool handleTransaction(const char*, const char*, Engine::Int32, PaySystem::Result*) override { return false; }
    bool handleRequest(Engine::HTTP::HttpConnection*, Engine::HTTP::HttpRequest*, PaySystem::Result*) override
    {
        return false;
    }
    bool needCreateOrderSerial() override { return false; }
    bool needPay() override { return false; }
    std::string genResponseString(bool) override { return std::to_string(mTag); }

    int mTag;
};

// Run-time creator registered by address; each create() returns a new heap NamedHandler, which
// tagOf takes ownership of.
class TaggedCreator : public PaySystemHandlerCreator {
public:
    explicit TaggedCreator(int tag) : mTag(tag) {}
    PaySystemHandler* create() const override { return new NamedHandler(mTag); }
    int mTag;
};

// Registered during static initialisation, like every channel handler.
class PaySystemHandler_FactoryProbe : public NamedHandler {
public:
    // The fixed tag 7 is the value the tests expect back for "PT_FactoryProbe".
    PaySystemHandler_FactoryProbe() : NamedHandler(7) {}
};
REGISTER_PAY_SYSTEM_HANDLER(PaySystemHandler_FactoryProbe, "PT_FactoryProbe");

std::string tagOf(const char* name)
{
    // The unique_ptr deletes the created handler; a null result maps to "none", so "no handler"
    // stays distinct from any tag.
    std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
    return handler ? handler->genResponseString(true) : std::string("none");
}

}  // namespace

TEST(PaySystemHandlerFactory, StaticRegistrationCreatesByName)
{
    EXPECT_EQ("7", tagOf("PT_FactoryProbe"));
    PaySystemHandlerFactory& factory = PaySystemHandlerFactory::getInstance();
    std::unique_ptr<PaySystemHandler> first(factory.create("PT_FactoryProbe"));
    std::unique_ptr<PaySystemHandler> second(factory.create("PT_FactoryProbe"));
    ASSERT_NE(nullptr, first.get());
    // Two calls must give two distinct objects, so the factory does not share one handler between
    // callers.
    EXPECT_NE(first.get(), second.get());
}

TEST(PaySystemHandlerFactory, UnknownNamesCreateNothing)
{
    // Lookups are exact: the lowercase spelling and the trailing space both miss, as do
    // PT_Internal and PT_GI, which also have no handler in the pay-type loop.
    const char* const names[] = {"PT_Unknown", "", "PT_factoryprobe", "PT_FactoryProbe ", "PT_Internal", "PT_GI"};
    for (const char* name : names) {
        EXPECT_EQ("none", tagOf(name)) << "'" << name << "'";
    }
    EXPECT_EQ(nullptr, PaySystemHandlerFactory::getInstance().create(nullptr));
}

TEST(PaySystemHandlerFactory, RegistrationReplacesIgnoresNullAndUnregisters)
{
    PaySystemHandlerFactory& factory = PaySystemHandlerFactory::getInstance();
    // The creators live on the stack and are registered by address, so the name is unregistered
    // before the test ends.
    TaggedCreator one(1);
    TaggedCreator two(2);

    factory.registerCreator("PT_FactoryTemp", &one);
    // Registering null after &one still gives "1": a null creator is ignored rather than treated
    // as a removal.
    factory.registerCreator("PT_FactoryTemp", nullptr);
    EXPECT_EQ("1", tagOf("PT_FactoryTemp"));

    factory.registerCreator("PT_FactoryTemp", &two);
    EXPECT_EQ("2", tagOf("PT_FactoryTemp"));

    factory.unregisterCreator("PT_FactoryTemp");
    EXPECT_EQ("none", tagOf("PT_FactoryTemp"));
    // A second unregister of a name that is already gone must leave other registrations alone, so
    // the probe still gives 7.
    factory.unregisterCreator("PT_FactoryTemp");
    EXPECT_EQ("7", tagOf("PT_FactoryProbe"));
}

TEST(PaySystemHandlerFactory, EveryChannelOfThePayTypeTableHasAHandler)
{
    // PT_Internal and PT_GI name no channel; every other pay type is served.
    for (int value = PT_Internal; value <= PT_Tovrel; ++value) {
        // Each integer in the range is cast to a PayType and converted to its name before the
        // lookup.
        const PayType payType = static_cast<PayType>(value);
        const char* name = convertPayTypeToName(payType);
        std::unique_ptr<PaySystemHandler> handler(PaySystemHandlerFactory::getInstance().create(name));
        EXPECT_EQ(payType != PT_Internal && payType != PT_GI, handler != nullptr) << name;
    }
}

TEST(PaySystemResult, CopiesCarryEveryField)
{
    PaySystem::Result result;
    EXPECT_EQ(PaySystem::RT_Unknown, result.mResult);
    EXPECT_EQ(0, result.mServerID);
    EXPECT_EQ(0, result.mQuantity);
    EXPECT_EQ(nullptr, result.mConnection);

    result.mResult = PaySystem::RT_Ok;
    result.mTransactionID = "tx-1";
    result.mResponseHeaders["Content-Type"] = "text/plain";
    // Any non-null address will do here, because the pointer is only compared and never
    // dereferenced.
    result.mConnection = reinterpret_cast<Engine::HTTP::HttpConnection*>(&result);
    result.mSuccessResponse = "ok";
    std::list<PaySystem::Result> queue;
    // Pushing into the list and reading the front back copies the Result twice before its fields
    // are compared.
    queue.push_back(result);
    const PaySystem::Result copy = queue.front();
    EXPECT_EQ(PaySystem::RT_Ok, copy.mResult);
    EXPECT_EQ("tx-1", copy.mTransactionID);
    EXPECT_EQ(result.mResponseHeaders, copy.mResponseHeaders);
    EXPECT_EQ(result.mConnection, copy.mConnection);
    EXPECT_EQ("ok", copy.mSuccessResponse);
}
