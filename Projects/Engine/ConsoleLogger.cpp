#include "ConsoleLogger.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

namespace Engine {

namespace {

const char* const kLogLine = "[%04d-%02d-%02d %02d:%02d:%02d][ LOG ][%s] %s\n";
const char* const kErrorLine = "[%04d-%02d-%02d %02d:%02d:%02d][ERROR][%s] %s\n";

// Every HTTP request is logged, so the buffer is per thread and not cleared
// before each line: vsnprintf always terminates what it wrote. It lives on the
// heap, not in the thread's static TLS, so small thread stacks are unaffected.
const size_t kBufferSize = ConsoleLogger::kMaxMessage + 1;
thread_local std::unique_ptr<char[]> tMessage;

void writeLine(const char* lineFormat, const std::string& tag, const char* format, va_list args)
{
    if (!tMessage) {
        tMessage.reset(new char[kBufferSize]);
    }
    vsnprintf(tMessage.get(), kBufferSize, format, args);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    // One call per line: the stream lock keeps lines of several threads whole.
    // Flushed at once, since the programs end by being killed and a pipe
    // reader must see every line.
    fprintf(stdout, lineFormat, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            local.tm_sec, tag.c_str(), tMessage.get());
    fflush(stdout);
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
    writeLine(kLogLine, mSystemName, format, args);
    va_end(args);
}

void ConsoleLogger::error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(kErrorLine, mSystemName, format, args);
    va_end(args);
}

}  // namespace Engine
