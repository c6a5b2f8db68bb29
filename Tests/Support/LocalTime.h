#ifndef TESTS_LOCALTIME_H
#define TESTS_LOCALTIME_H

#include <string>

// Local calendar time for tests of daily tables and day ranges. Owner's
// thread; the time zone is process-wide.

// Fixes the local time zone (TZ) while alive, then restores the previous one.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone);
    ~ZoneGuard();

    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    bool mHad;
    std::string mOld;
};

// Unix seconds of a local calendar date and clock time.
long localTime(int year, int month, int day, int hour, int minute, int second = 0);

#endif
