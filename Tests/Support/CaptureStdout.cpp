#include "CaptureStdout.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

CaptureStdout::CaptureStdout() : mSavedFd(-1), mReadFd(-1), mEof(false)
{
    fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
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

bool CaptureStdout::readAvailable()
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(mReadFd, buf, sizeof(buf));
        if (n > 0) {
            mData.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n == 0;  // true at the end of the pipe
    }
}

void CaptureStdout::readLoop()
{
    // Keeps the pipe drained so that a writer never blocks on a full pipe.
    // Reading happens under the lock, so a drain sees every byte written
    // before it was called.
    for (;;) {
        struct pollfd p = {mReadFd, POLLIN, 0};
        poll(&p, 1, 10);
        std::lock_guard<std::mutex> lock(mMutex);
        if (readAvailable()) {
            mEof = true;
            return;
        }
    }
}

std::string CaptureStdout::drainUnflushed()
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mEof) {
                readAvailable();
            }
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
