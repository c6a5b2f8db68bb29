#include "CaptureStdout.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

CaptureStdout::CaptureStdout() : mSavedFd(-1), mReadFd(-1)
{
    fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    mSavedFd = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    mReadFd = fds[0];
    mReader = std::thread(&CaptureStdout::readLoop, this);
}

CaptureStdout::~CaptureStdout()
{
    fflush(stdout);
    // Closing the last write end lets the reader see the end of the pipe.
    dup2(mSavedFd, STDOUT_FILENO);
    close(mSavedFd);
    mReader.join();
    close(mReadFd);
}

void CaptureStdout::readLoop()
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(mReadFd, buf, sizeof(buf));
        if (n <= 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mData.append(buf, static_cast<size_t>(n));
    }
}

std::string CaptureStdout::drainUnflushed()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if ((!mData.empty() && mData.back() == '\n') || std::chrono::steady_clock::now() > deadline) {
                std::string out;
                out.swap(mData);
                return out;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string CaptureStdout::take()
{
    fflush(stdout);
    return drainUnflushed();
}
