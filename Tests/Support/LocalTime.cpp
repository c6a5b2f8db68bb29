/*
 * Sets the process time zone through TZ and converts local calendar fields to Unix seconds with
 * mktime, so results follow whichever zone a live ZoneGuard fixed.
 */
#include "LocalTime.h"

#include <stdlib.h>

#include <ctime>

ZoneGuard::ZoneGuard(const char* zone)
{
    const char* old = getenv("TZ");
    mHad = old != nullptr;
    mOld = mHad ? old : "";
    setenv("TZ", zone, 1);
    tzset();
}

ZoneGuard::~ZoneGuard()
{
    if (mHad) {
        setenv("TZ", mOld.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

long localTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies.
    t.tm_isdst = -1;
    return static_cast<long>(mktime(&t));
}
