#ifndef ENGINE_CONSOLELOGGER_H
#define ENGINE_CONSOLELOGGER_H

#include <cstddef>
#include <string>

namespace Engine {

// Text from outside the program (request targets, bodies, parameters, names,
// game-server texts, database messages) made safe to log as one argument of
// "%s": CR, LF, TAB, the other bytes below 0x20, DEL and the backslash are
// written as escapes ("\r", "\n", "\t", "\\", "\xHH"), so no input can start a
// line of its own or hide where it ends, and a NUL byte does not cut it
// short. Only the first kMaxLoggedText bytes are kept; a longer text ends in
// "...(N bytes left out)", so one large body cannot flood the log.
// Any thread.
constexpr size_t kMaxLoggedText = 4096;
std::string logText(const char* data, size_t length);
std::string logText(const std::string& text);

// Writes one line per call to standard output, in local time, tagged with the
// component's name. Safe from any thread: each line is written under the
// logger's own line lock (taken last, held only while the line is written)
// and the stream lock of stdout. Text received from outside or read
// from a database goes in as an argument of "%s", never as the format.
class ConsoleLogger {
public:
    explicit ConsoleLogger(const char* systemName);

    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Longest message kept; the rest of a longer one is cut.
    static constexpr size_t kMaxMessage = 1024 * 1024 - 1;

private:
    std::string mSystemName;
};

}  // namespace Engine

#endif
