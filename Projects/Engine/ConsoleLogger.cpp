#include "ConsoleLogger.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace Engine {

namespace {

// A line is "[%04d-%02d-%02d %02d:%02d:%02d][ LOG ][%s] %s\n" (or "[ERROR]"):
// the time stamp, the level, the tag, the message.
const char* const kLogLevel = "[ LOG ][";
const char* const kErrorLevel = "[ERROR][";
const char* const kStampFormat = "[%04d-%02d-%02d %02d:%02d:%02d]";

// Every HTTP request is logged, so the buffer is per thread and not cleared
// before each line: vsnprintf always terminates what it wrote. It lives on the
// heap, not in the thread's static TLS, so small thread stacks are unaffected.
const size_t kBufferSize = ConsoleLogger::kMaxMessage + 1;
thread_local std::unique_ptr<char[]> tMessage;

// Formatting the stamp costs more than reading the clock: each thread keeps
// the stamp of the local time it last logged at. The conversion itself runs
// for every line, so a change of time zone shows at once.
struct Stamp {
    bool valid;
    struct tm local;
    size_t length;
    char text[96];
};
thread_local Stamp tStamp;

// Keeps the lines of several threads whole. The C library's stream lock
// (flockfile) alone would do that, but it is invisible to ThreadSanitizer,
// which then reports every two threads that log as a race on stdout and so
// hides real races behind it. This lock is taken only by the logger and costs
// no more than the stream lock it stands beside. It is constant-initialised
// and has nothing to tear down, so lines logged during static construction
// or at exit find it usable.
std::mutex gLineMutex;

bool sameSecond(const struct tm& a, const struct tm& b)
{
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

const Stamp& stampOf(time_t now)
{
    struct tm local;
    localtime_r(&now, &local);
    if (tStamp.valid && sameSecond(tStamp.local, local)) {
        return tStamp;
    }
    const int length = snprintf(tStamp.text, sizeof(tStamp.text), kStampFormat, local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    tStamp.length = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(tStamp.text) - 1);
    tStamp.local = local;
    tStamp.valid = true;
    return tStamp;
}

void writeLine(const char* level, const std::string& tag, const char* format, va_list args)
{
    if (!tMessage) {
        tMessage.reset(new char[kBufferSize]);
    }
    vsnprintf(tMessage.get(), kBufferSize, format, args);
    // Written as "%s" would write it: up to its first zero byte.
    const size_t messageLength = strlen(tMessage.get());
    const Stamp& stamp = stampOf(time(nullptr));

    // Flushed at once, since the programs end by being killed and a pipe
    // reader must see every line. The stream lock still guards the line
    // against other writers of stdout.
    std::lock_guard<std::mutex> lineLock(gLineMutex);
    flockfile(stdout);
    fwrite_unlocked(stamp.text, 1, stamp.length, stdout);
    fputs_unlocked(level, stdout);
    fputs_unlocked(tag.c_str(), stdout);
    fputs_unlocked("] ", stdout);
    fwrite_unlocked(tMessage.get(), 1, messageLength, stdout);
    putc_unlocked('\n', stdout);
    fflush_unlocked(stdout);
    funlockfile(stdout);
}

}  // namespace

std::string logText(const char* data, size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    const size_t kept = length < kMaxLoggedText ? length : kMaxLoggedText;
    std::string text;
    text.reserve(kept + 32);
    for (size_t i = 0; i < kept; ++i) {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        switch (byte) {
        case '\r':
            text += "\\r";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\\':
            text += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                text += "\\x";
                text += kHex[byte >> 4];
                text += kHex[byte & 0x0f];
            } else {
                text += static_cast<char>(byte);
            }
            break;
        }
    }
    if (kept < length) {
        text += "...(" + std::to_string(length - kept) + " bytes left out)";
    }
    return text;
}

std::string logText(const std::string& text)
{
    return logText(text.data(), text.size());
}

ConsoleLogger::ConsoleLogger(const char* systemName) : mSystemName(systemName ? systemName : "") {}

void ConsoleLogger::log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(kLogLevel, mSystemName, format, args);
    va_end(args);
}

void ConsoleLogger::error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(kErrorLevel, mSystemName, format, args);
    va_end(args);
}

}  // namespace Engine
