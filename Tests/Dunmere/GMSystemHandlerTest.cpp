// The GM handler base: the daily log-table suffixes of a time range, and the
// factory the workers make handlers with.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "GMSystemHandler.h"
#include "LocalTime.h"

namespace {

// A handler whose handle() always fails. mTag records which creator or registration made it, so
// the tests can tell handlers apart.
class ProbeHandler : public GMSystemHandler {
public:
    explicit ProbeHandler(int tag) : mTag(tag) {}
    bool handle(GMRequest*, GMSystem*) override { return false; }
    int mTag;
};

// Makes a new ProbeHandler with its tag on each create(). It is registered by hand by the tests
// and must outlive its registration.
class TaggedCreator : public GMSystemHandlerCreator {
public:
    explicit TaggedCreator(int tag) : mTag(tag) {}
    GMSystemHandler* create() const override { return new ProbeHandler(mTag); }
    int mTag;
};

// Registered during static initialisation, like every GM handler.
class GMSystemHandler_VIPCheckProbe : public ProbeHandler {
public:
    GMSystemHandler_VIPCheckProbe() : ProbeHandler(19) {}
};
// Registers the probe for GMA_VIPCheck during static initialisation, so the factory test can
// expect tag 19 without registering anything itself.
GM_REGISTER_HANDLER(GMSystemHandler_VIPCheckProbe, GMA_VIPCheck);

// Gives -1 when the factory has nothing for the action (dynamic_cast of a null pointer gives null)
// or when its handler is not a ProbeHandler.
int tagOf(GMAction action)
{
    std::unique_ptr<GMSystemHandler> handler(GMSystemHandlerFactory::getInstance().create(action));
    ProbeHandler* probe = dynamic_cast<ProbeHandler*>(handler.get());
    return probe == nullptr ? -1 : probe->mTag;
}

std::vector<std::string> suffixes(long start, long stop)
{
    ProbeHandler handler(0);
    // Seeded with one entry that is erased afterwards, so the result holds only what the call
    // appended after it.
    std::vector<std::string> names{"kept"};
    handler.getLogTableSuffix(start, stop, names);
    names.erase(names.begin());
    return names;
}

// The local date as "YYYY_MM_DD", the form of each suffix, for comparison with a range that ends
// today.
std::string today()
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // Room for any int in each field, so the format can never be cut.
    char text[40];
    snprintf(text, sizeof(text), "%d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

}  // namespace

// One suffix per local calendar day touched by the range, newest first, both ends included. A
// one-hour range across midnight (Dec 31 22:00 to Jan 1 02:00) still gives two days, the 23-hour
// and 25-hour summer-time days each count once, and a start after the stop gives nothing.
TEST(GMSystemHandler, LogTableSuffixesNewestFirstBothEndsIncluded)
{
    // Central Europe: summer time from the last Sunday of March (2015-03-29)
    // to the last Sunday of October (2015-10-25).
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char* what;
        long start, stop;
        std::vector<std::string> expected;
    } cases[] = {
        {"three days",
         localTime(2015, 3, 10, 15, 0),
         localTime(2015, 3, 12, 10, 0),
         {"2015_03_12", "2015_03_11", "2015_03_10"}},
        {"one day", localTime(2015, 3, 5, 0, 0), localTime(2015, 3, 5, 23, 59), {"2015_03_05"}},
        {"across a month end",
         localTime(2015, 1, 30, 23, 0),
         localTime(2015, 2, 1, 0, 30),
         {"2015_02_01", "2015_01_31", "2015_01_30"}},
        {"across a leap day",
         localTime(2016, 2, 28, 12, 0),
         localTime(2016, 3, 1, 1, 0),
         {"2016_03_01", "2016_02_29", "2016_02_28"}},
        {"across a year end",
         localTime(2014, 12, 31, 22, 0),
         localTime(2015, 1, 1, 2, 0),
         {"2015_01_01", "2014_12_31"}},
        {"into summer time",
         localTime(2015, 3, 28, 0, 30),
         localTime(2015, 3, 30, 0, 30),
         {"2015_03_30", "2015_03_29", "2015_03_28"}},
        {"out of summer time",
         localTime(2015, 10, 24, 23, 30),
         localTime(2015, 10, 26, 0, 10),
         {"2015_10_26", "2015_10_25", "2015_10_24"}},
        {"start after stop", localTime(2015, 3, 12, 0, 0), localTime(2015, 3, 10, 0, 0), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, suffixes(c.start, c.stop)) << c.what;
    }
}

TEST(GMSystemHandler, LogTableSuffixesEndTodayForStopZeroOrFuture)
{
    ZoneGuard zone("UTC0");
    const long now = static_cast<long>(time(nullptr));
    // A stop of 0 stands for now, so a range starting 24 hours back covers yesterday and today:
    // two names, with today first.
    std::vector<std::string> names = suffixes(now - 86400, 0);
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(today(), names.front());
    // A stop in the future is treated as today.
    EXPECT_EQ(today(), suffixes(now, now + 10 * 86400).front());
    EXPECT_EQ(std::vector<std::string>{today()}, suffixes(0, 0));
    // A start in the future is after the stop (now).
    EXPECT_TRUE(suffixes(now + 2 * 86400, 0).empty());
}

TEST(GMSystemHandlerFactory, CreatesEachTimeAFreshHandlerOfTheRegisteredAction)
{
    EXPECT_EQ(19, tagOf(GMA_VIPCheck));
    std::unique_ptr<GMSystemHandler> first(GMSystemHandlerFactory::getInstance().create(GMA_VIPCheck));
    std::unique_ptr<GMSystemHandler> second(GMSystemHandlerFactory::getInstance().create(GMA_VIPCheck));
    EXPECT_NE(first.get(), second.get());
    // GMA_VIP has no registration here, and 33 is beyond the registered actions, so the factory
    // returns no handler for either.
    EXPECT_EQ(-1, tagOf(GMA_VIP));
    EXPECT_EQ(-1, tagOf(static_cast<GMAction>(33)));
}

TEST(GMSystemHandlerFactory, RegisterReplacesAndUnregisterRemoves)
{
    GMSystemHandlerFactory& factory = GMSystemHandlerFactory::getInstance();
    TaggedCreator one(1), two(2);
    factory.registerCreator(GMA_VIP, &one);
    EXPECT_EQ(1, tagOf(GMA_VIP));
    factory.registerCreator(GMA_VIP, &two);
    EXPECT_EQ(2, tagOf(GMA_VIP));
    // Registering a null creator is ignored and leaves the previous one in place. Only
    // unregisterCreator removes a registration.
    factory.registerCreator(GMA_VIP, nullptr);
    EXPECT_EQ(2, tagOf(GMA_VIP));
    factory.unregisterCreator(GMA_VIP);
    EXPECT_EQ(-1, tagOf(GMA_VIP));
}
