#ifndef TESTS_CAPTURESTDOUT_H
#define TESTS_CAPTURESTDOUT_H

#include <mutex>
#include <string>
#include <thread>

// Redirects the process's standard output into a pipe while alive; a reader
// thread collects what reaches the pipe. Used to check exact log lines.
class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();

    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    // Takes what a reader of the pipe has seen since the last call, without
    // flushing stdout: waits up to two seconds for it to end with a line feed.
    std::string drainUnflushed();
    // Flushes stdout, then the same.
    std::string take();

private:
    void readLoop();
    // Appends what the pipe holds now; true at its end. mMutex held.
    bool readAvailable();

    int mSavedFd;
    int mReadFd;
    std::mutex mMutex;
    std::string mData;
    bool mEof;
    std::thread mReader;
};

#endif
