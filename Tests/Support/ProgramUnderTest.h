#ifndef TESTS_PROGRAMUNDERTEST_H
#define TESTS_PROGRAMUNDERTEST_H

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>

// One of the built programs run as a separate process in a temporary working
// folder of its own, its standard output going to a file there. The process
// is killed when the object goes. Owner's thread.
class ProgramUnderTest {
public:
    // Creates the working folder and writes `files` (name -> content) into it.
    ProgramUnderTest(const std::string& binary, const std::map<std::string, std::string>& files);
    ~ProgramUnderTest();

    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    bool start();
    // Writes a file into the working folder (while the program runs, too).
    void writeFile(const std::string& name, const std::string& content);
    // Waits up to timeoutMs for `text` to appear in the output.
    bool waitForOutput(const std::string& text, int timeoutMs);
    // How often `text` stands in the output so far.
    size_t countInOutput(const std::string& text) const;
    // Waits up to timeoutMs for `text` to stand `count` times in the output.
    bool waitForCount(const std::string& text, size_t count, int timeoutMs = 5000);
    // Waits up to timeoutMs for the process to end; its exit status, or -1
    // when it did not end (or ended by a signal).
    int waitForExit(int timeoutMs);
    // Sends a signal to the running program; false when it is not running.
    bool sendSignal(int signo);
    std::string output() const;
    // The running program's resident memory (VmRSS in /proc/<pid>/status),
    // in KiB; -1 when it cannot be read.
    long residentKiB() const;
    // The output's lines without their time field (the first 21 bytes).
    std::string untimedOutput() const;
    const std::string& workDir() const { return mWorkDir; }

private:
    std::string mBinary;
    std::string mWorkDir;
    pid_t mPid;
};

#endif
