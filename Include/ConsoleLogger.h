#ifndef ENGINE_CONSOLELOGGER_H
#define ENGINE_CONSOLELOGGER_H

#include <string>

namespace Engine {

// Writes one line per call to standard output, in local time, tagged with the
// component's name. Safe from any thread. Text received from outside or read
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
