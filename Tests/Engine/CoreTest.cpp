/*
 * Tests the Engine core pieces. ScriptedApp drives ServerApplication's run loop step by step, and
 * a set of Thread subclasses covers stop(): a body that polls isStop(), a body that ignores it
 * until it is cancelled, one that stops itself, and one that returns at once. Mutex and ScopedLock
 * guard a counter shared by two threads, and Timer is checked against time(). The ConsoleLogger
 * tests capture stdout under a ZoneGuard fixed at Asia/Shanghai to check line format, local time
 * stamps, cutting of long messages, per-line flushing and whole lines under several writers.
 * logText is checked for escaping and its length limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CaptureStdout.h"
#include "ConsoleLogger.h"
#include "LocalTime.h"
#include "Mutex.h"
#include "ScopedLock.h"
#include "ServerApplication.h"
#include "Thread.h"
#include "Timer.h"

namespace {

// An application whose steps are scripted: each entry says what update() does.
enum class Step { ReturnTrue, ReturnFalse, ShutdownAndReturnTrue };

// Each update() uses the next scripted Step. at() throws if the loop calls update() more often
// than the script allows, so an overrun fails the test.
class ScriptedApp : public Engine::ServerApplication {
public:
    explicit ScriptedApp(std::vector<Step> steps) : mSteps(std::move(steps)) {}

    bool update() override
    {
        // updates counts every call, including the last one that ends the loop.
        Step step = mSteps.at(updates++);
        if (step == Step::ShutdownAndReturnTrue) {
            shutdown();
        }
        return step != Step::ReturnFalse;
    }

    void onShutdown() override { ++shutdowns; }

    size_t updates = 0;
    int shutdowns = 0;

private:
    std::vector<Step> mSteps;
};

// The loop ends either on a false return or after shutdown() is called within a step, and in both
// cases onShutdown runs exactly once. When shutdown() is called, the step that called it is the
// last one counted.
TEST(ServerApplication, LoopEndsAfterTheStepThatEndsIt)
{
    struct Case {
        std::vector<Step> steps;
        size_t expectedUpdates;
    } cases[] = {
        {{Step::ReturnFalse}, 1},
        {{Step::ReturnTrue, Step::ReturnTrue, Step::ReturnFalse}, 3},
        {{Step::ShutdownAndReturnTrue}, 1},
        {{Step::ReturnTrue, Step::ShutdownAndReturnTrue}, 2},
    };
    for (const Case& c : cases) {
        ScriptedApp app(c.steps);
        app.run();
        EXPECT_EQ(c.expectedUpdates, app.updates);
        EXPECT_EQ(1, app.shutdowns);
    }
}

// The base class on its own reports failure from both startup() and update().
TEST(ServerApplication, BaseStartupAndUpdateFail)
{
    Engine::ServerApplication app;
    EXPECT_FALSE(app.startup(0, nullptr));
    EXPECT_FALSE(app.update());
}

// A body that checks isStop() every millisecond and so ends soon after stop() is requested.
class PollingThread : public Engine::Thread {
public:
    ~PollingThread() override { stop(); }
    void run() override
    {
        Engine::Timer timer;
        while (!isStop()) {
            timer.sleep(1);
        }
        finished = true;
    }
    std::atomic<bool> finished{false};
};

// A body that never checks isStop(); only cancellation while it sleeps ends it.
class DeafThread : public Engine::Thread {
public:
    ~DeafThread() override { stop(); }
    void run() override
    {
        // Runs as cancellation unwinds the body, and takes its time, so that
        // a stop() that does not wait for the body's end returns before it.
        struct LastAction {
            std::atomic<bool>& ended;
            ~LastAction()
            {
                // The 100 ms delay before setting ended means that a stop() returning before the
                // body has fully ended still sees ended as false.
                Engine::Timer().sleep(100);
                ended = true;
            }
        } lastAction{ended};
        // Never looks at isStop(); only cancellation at the sleep ends it.
        for (;;) {
            Engine::Timer().sleep(10);
            ++ticks;
        }
    }
    std::atomic<int> ticks{0};
    std::atomic<bool> ended{false};
};

class QuickThread : public Engine::Thread {
public:
    ~QuickThread() override { stop(); }
    void run() override { ++runs; }
    std::atomic<int> runs{0};
};

// Wall-clock seconds spent inside stop(), measured with the steady clock.
double secondsToStop(Engine::Thread& thread)
{
    auto begin = std::chrono::steady_clock::now();
    thread.stop();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// A thread that was never started stops at once. The polling body ends within 0.3 s. The deaf body
// takes between 2.9 and 4 s, which is the wait before it is cancelled plus the 100 ms spent
// unwinding.
TEST(Thread, StopWaitsAsLongAsTheBodyNeeds)
{
    QuickThread never;
    EXPECT_TRUE(never.isStop());
    EXPECT_FALSE(never.isRunning());
    EXPECT_LT(secondsToStop(never), 0.05);
    EXPECT_TRUE(never.isStop());

    PollingThread polling;
    ASSERT_TRUE(polling.start());
    EXPECT_FALSE(polling.isStop());
    Engine::Timer().sleep(20);
    double pollingSeconds = secondsToStop(polling);
    EXPECT_LT(pollingSeconds, 0.3);
    EXPECT_TRUE(polling.finished);
    EXPECT_FALSE(polling.isRunning());
    EXPECT_TRUE(polling.isStop());

    DeafThread deaf;
    ASSERT_TRUE(deaf.start());
    Engine::Timer().sleep(30);
    double deafSeconds = secondsToStop(deaf);
    EXPECT_GE(deafSeconds, 2.9);
    EXPECT_LT(deafSeconds, 4.0);
    EXPECT_FALSE(deaf.isRunning());
    EXPECT_TRUE(deaf.ended) << "stop() returned before the cancelled body had ended";
    // The tick count must stay frozen once stop() has returned.
    int ticksAfterStop = deaf.ticks;
    Engine::Timer().sleep(100);
    EXPECT_EQ(ticksAfterStop, deaf.ticks) << "a cancelled thread must not go on";
}

// A stop() called from inside the body must return at once rather than wait for the body to end.
TEST(Thread, ABodyThatStopsItselfDoesNotWaitForItself)
{
    class SelfStopping : public Engine::Thread {
    public:
        ~SelfStopping() override { stop(); }
        void run() override
        {
            stop();
            stoppedItself = isStop();
            ended = true;
        }
        std::atomic<bool> stoppedItself{false};
        std::atomic<bool> ended{false};
    };
    SelfStopping thread;
    ASSERT_TRUE(thread.start());
    // Far below the 3 s that a stop() waiting for its own body would take.
    for (int i = 0; i < 1000 && !thread.ended; ++i) {
        Engine::Timer().sleep(1);
    }
    EXPECT_TRUE(thread.ended) << "the body's own stop() waited for the body";
    EXPECT_TRUE(thread.stoppedItself);
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    // The ended body was joined; the object starts a new one.
    ASSERT_TRUE(thread.start());
    thread.stop();
}

// Over three rounds, a body that returns at once is reported as not running, its run count matches
// the round, and stop() stays fast.
TEST(Thread, ABodyThatReturnsAtOnceIsSeenAsFinishedAndCanRestart)
{
    QuickThread quick;
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(quick.start());
        for (int i = 0; i < 1000 && quick.isRunning(); ++i) {
            Engine::Timer().sleep(1);
        }
        EXPECT_FALSE(quick.isRunning());
        EXPECT_EQ(round, quick.runs);
        EXPECT_LT(secondsToStop(quick), 0.05);
    }
}

// Two threads each add 100,000 under the same mutex, so any lost update would leave the total
// below 200,000. The wait is capped at about 10 s.
TEST(Mutex, GuardsACounterAcrossThreads)
{
    class Adder : public Engine::Thread {
    public:
        Adder(Engine::Mutex& m, long& v) : mutex(m), value(v) {}
        ~Adder() override { stop(); }
        void run() override
        {
            for (int i = 0; i < 100000; ++i) {
                Engine::ScopedLock lock(mutex);
                ++value;
            }
        }
        Engine::Mutex& mutex;
        long& value;
    };
    Engine::Mutex mutex;
    long value = 0;
    Adder a(mutex, value), b(mutex, value);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    for (int i = 0; i < 10000 && (a.isRunning() || b.isRunning()); ++i) {
        Engine::Timer().sleep(1);
    }
    // The lock is held while the value is read, and isLocked() reports it.
    Engine::ScopedLock lock(mutex);
    EXPECT_TRUE(mutex.isLocked());
    EXPECT_EQ(200000, value);
}

// now() is milliseconds since the epoch. The bounds allow it to lie up to 1 s before or 2 s after
// time() times 1000.
TEST(Timer, NowIsWallClockMilliseconds)
{
    Engine::Timer timer;
    Engine::UInt64 before = static_cast<Engine::UInt64>(time(nullptr)) * 1000;
    Engine::UInt64 now = timer.now();
    EXPECT_GE(now + 1000, before);
    EXPECT_LE(now, before + 2000);
    timer.sleep(50);
    EXPECT_GE(timer.now() - now, 50u);
}

// Each logger test runs with the zone fixed to Asia/Shanghai, so local stamps differ from UTC by 8
// hours.
class LoggerTest : public ::testing::Test {
protected:
    ZoneGuard mZone{"Asia/Shanghai"};
};

TEST_F(LoggerTest, LinesHaveTheExactFormatInLocalTime)
{
    Engine::ConsoleLogger logger("Handler_Mi");
    time_t before = time(nullptr);
    std::string out;
    {
        CaptureStdout capture;
        logger.log("order %s paid %d%%", "abc", 100);
        // The message's own text is passed through %s, so the % and %d inside it appear literally.
        logger.error("%s", "50% off %d");
        out = capture.take();
    }
    time_t after = time(nullptr);

    // Parsed by hand: only the date and time fields vary, everything else is literal.
    int year, month, day, hour, minute, second;
    // rest takes everything after the stamp up to the newline.
    char rest[256] = {};
    ASSERT_EQ(7, sscanf(out.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d]%255[^\n]", &year, &month, &day, &hour, &minute, &second,
                        rest))
        << out;
    EXPECT_EQ(std::string("[ LOG ][Handler_Mi] order abc paid 100%"), rest);
    // Index 20 is the length of "[YYYY-MM-DD hh:mm:ss", which holds only if every field is
    // zero-padded.
    ASSERT_EQ(size_t(20), out.find("][ LOG ]")) << "fields are zero-padded to fixed widths";
    size_t second_line = out.find('\n') + 1;
    std::string errorLine = out.substr(second_line);
    ASSERT_EQ(size_t(20), errorLine.find("][ERROR]"));
    EXPECT_EQ("][ERROR][Handler_Mi] 50% off %d\n", errorLine.substr(20));

    // The fields are local time (UTC+8 here), not UTC.
    const long logged = localTime(year, month, day, hour, minute, second);
    EXPECT_GE(logged, before);
    EXPECT_LE(logged, after);
}

// A 2 MiB message is cut to kMaxMessage bytes, and each line must reach the pipe without the test
// flushing it.
TEST_F(LoggerTest, LongMessageIsCutAndLineReachesAPipeAtOnce)
{
    Engine::ConsoleLogger logger("Cut");
    std::string big(2 * 1024 * 1024, 'x');
    std::string out, second;
    {
        // Not flushed by the test: the logger itself must have flushed each line.
        CaptureStdout capture;
        logger.log("%s", big.c_str());
        // drainUnflushed reads only what has already reached the pipe.
        out = capture.drainUnflushed();
        logger.log("short");
        second = capture.drainUnflushed();
    }
    size_t start = out.find("] ");
    start = out.find("] ", start + 1);
    start = out.find("] ", start + 1) + 2;
    ASSERT_FALSE(out.empty());
    // The newline survives the cut.
    EXPECT_EQ('\n', out.back());
    EXPECT_EQ(Engine::ConsoleLogger::kMaxMessage, out.size() - 1 - start);

    EXPECT_NE(std::string::npos, second.find("[ LOG ][Cut] short\n"));
}

TEST_F(LoggerTest, ATimeZoneChangeShowsInTheNextLine)
{
    Engine::ConsoleLogger logger("Zone");
    std::string out;
    {
        CaptureStdout capture;
        logger.log("east");
        // The zone switches to UTC between the two lines, and the second line must already show
        // it.
        ZoneGuard utcZone("UTC");
        logger.log("utc");
        out = capture.take();
    }
    // Both lines fall within a second or two; their stamps are 8 hours apart.
    struct tm east = {}, utc = {};
    ASSERT_EQ(6, sscanf(out.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d]", &east.tm_year, &east.tm_mon, &east.tm_mday,
                        &east.tm_hour, &east.tm_min, &east.tm_sec))
        << out;
    const std::string second = out.substr(out.find('\n') + 1);
    ASSERT_EQ(6, sscanf(second.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d]", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                        &utc.tm_hour, &utc.tm_min, &utc.tm_sec))
        << out;
    east.tm_year -= 1900;
    utc.tm_year -= 1900;
    // Reading both stamps as UTC turns their difference into the 8-hour offset minus the time that
    // passed between the lines, allowed up to 2 s.
    const double apart = difftime(timegm(&east), timegm(&utc));
    EXPECT_GE(apart, 8 * 3600 - 2) << out;
    EXPECT_LE(apart, 8 * 3600) << out;
}

// Each 20,000-byte message takes several writes, so writers on different threads could interleave
// within a line.
TEST_F(LoggerTest, LinesOfSeveralThreadsStayWhole)
{
    // Lines longer than the stream's buffer go out in several writes.
    const int threads = 4;
    const int linesEach = 40;
    const size_t length = 20000;
    std::string out;
    {
        CaptureStdout capture;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // Each thread writes with its own logger and its own letter, so a line mixing two
            // letters shows a split.
            writers.emplace_back([t] {
                Engine::ConsoleLogger logger("Many");
                const std::string text(length, static_cast<char>('a' + t));
                for (int i = 0; i < linesEach; ++i) {
                    logger.log("%s", text.c_str());
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        out = capture.take();
    }
    int lines = 0;
    for (size_t at = 0; at < out.size(); ++lines) {
        const size_t end = out.find('\n', at);
        ASSERT_NE(std::string::npos, end);
        const std::string line = out.substr(at, end - at);
        const size_t text = line.find("[Many] ");
        ASSERT_NE(std::string::npos, text) << line.substr(0, 80);
        const std::string message = line.substr(text + 7);
        ASSERT_EQ(length, message.size()) << "line " << lines;
        // A whole line must hold one letter only, and the total must be 4 × 40 = 160 lines.
        ASSERT_EQ(std::string(length, message[0]), message) << "line " << lines << " mixes two lines";
        at = end + 1;
    }
    EXPECT_EQ(threads * linesEach, lines);
}

// CR, LF, tab, other control bytes and DEL become visible escapes, and a backslash is doubled so
// that it cannot imitate one. Bytes above 127 pass unchanged. Text longer than kMaxLoggedText is
// cut, with a note of how many bytes were dropped.
TEST(LogText, OutsideTextStaysOnOneLineAndIsCut)
{
    const std::string limit(Engine::kMaxLoggedText, 'a');
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text is unchanged", "order=42&sign=ab", "order=42&sign=ab"},
        {"a forged line stays inside the first", "x\r\n[2026-12-14 00:00:00][ERROR][Corvex] FORGED LINE",
         "x\\r\\n[2026-12-14 00:00:00][ERROR][Corvex] FORGED LINE"},
        {"other control bytes and DEL", std::string("a\tb\0c\x1b\x7f", 7), "a\\tb\\x00c\\x1b\\x7f"},
        {"a backslash cannot imitate an escape", "a\\nb", "a\\\\nb"},
        {"bytes above 127 pass", "\xBD\xC7\xF0\x9F\x98\x80", "\xBD\xC7\xF0\x9F\x98\x80"},
        {"exactly the limit is kept whole", limit, limit},
        {"over the limit is cut with the count", limit + "bcd", limit + "...(3 bytes left out)"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, Engine::logText(c.in)) << c.what;
    }
    // The pointer-and-length form escapes the same way as the string form.
    EXPECT_EQ("\\r", Engine::logText("\r", 1)) << "pointer and length form";
}

}  // namespace
