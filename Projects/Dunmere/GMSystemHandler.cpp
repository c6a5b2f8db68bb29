/*
 * Turns a time range into the day suffixes of the daily log tables by walking local calendar days
 * from the stop day back to the start day. It also keeps the process-wide table of handler
 * creators by action, which the workers read to build their handlers.
 */
#include "GMSystemHandler.h"

#include <cstdio>
#include <ctime>
#include <tuple>

namespace {

struct Day {
    int year;
    int month;
    int day;

    bool operator<(const Day& other) const
    {
        return std::tie(year, month, day) < std::tie(other.year, other.month, other.day);
    }
};

// Converts with the process's local time zone, so a day boundary is local midnight and not UTC
// midnight.
Day localDay(long seconds)
{
    time_t when = static_cast<time_t>(seconds);
    struct tm local;
    localtime_r(&when, &local);
    return Day{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The calendar day before `day`. Noon is far from any daylight-saving
// change, so stepping through it never skips or repeats a date.
Day previousDay(const Day& day)
{
    struct tm local = {};
    local.tm_year = day.year - 1900;
    local.tm_mon = day.month - 1;
    local.tm_mday = day.day - 1;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    // mktime normalises the out-of-range day: for 1 March, tm_mday 0 becomes 28 or 29 February,
    // and a first of January steps back into the old year.
    mktime(&local);
    return Day{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

// Example: a start of 23:00 on the 1st and a stop of 01:00 on the 3rd give the 3rd, the 2nd and
// the 1st, in that order.
void GMSystemHandler::getLogTableSuffix(long startTime, long stopTime, std::vector<std::string>& tableNames) const
{
    const long now = static_cast<long>(time(nullptr));
    if (startTime == 0) {
        startTime = now;
    }
    if (stopTime == 0 || stopTime > now) {
        stopTime = now;
    }
    if (startTime > stopTime) {
        return;
    }
    const Day first = localDay(startTime);
    // Only operator< exists, so the walk goes on while the day is not earlier than the first day;
    // the first day is included.
    for (Day day = localDay(stopTime); !(day < first); day = previousDay(day)) {
        char suffix[32];
        snprintf(suffix, sizeof(suffix), "%d_%02d_%02d", day.year, day.month, day.day);
        tableNames.push_back(suffix);
    }
}

GMSystemHandlerFactory& GMSystemHandlerFactory::getInstance()
{
    // Built on first use, whichever handler registers first, and destroyed
    // after every creator that registered during static initialisation.
    static GMSystemHandlerFactory instance;
    return instance;
}

void GMSystemHandlerFactory::registerCreator(GMAction action, const GMSystemHandlerCreator* creator)
{
    if (creator == nullptr) {
        return;
    }
    // A later registration for the same action replaces the earlier creator.
    mHandlerCreators[action] = creator;
}

void GMSystemHandlerFactory::unregisterCreator(GMAction action)
{
    mHandlerCreators.erase(action);
}

GMSystemHandler* GMSystemHandlerFactory::create(GMAction action) const
{
    auto it = mHandlerCreators.find(action);
    // The new handler belongs to the caller; GMSystemWorker keeps it for its own thread.
    return it == mHandlerCreators.end() ? nullptr : it->second->create();
}
