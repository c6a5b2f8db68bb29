#include "ProgramUnderTest.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

ProgramUnderTest::ProgramUnderTest(const std::string& binary, const std::map<std::string, std::string>& files)
    : mBinary(binary), mPid(-1)
{
    char pattern[] = "/tmp/program-under-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        mWorkDir = pattern;
    }
    for (const auto& file : files) {
        writeFile(file.first, file.second);
    }
}

ProgramUnderTest::~ProgramUnderTest()
{
    if (mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
    }
    if (!mWorkDir.empty()) {
        std::string command = "rm -rf '" + mWorkDir + "'";
        if (system(command.c_str()) != 0) {
            // Nothing to do: a leftover folder under /tmp harms no later test.
        }
    }
}

void ProgramUnderTest::writeFile(const std::string& name, const std::string& content)
{
    std::ofstream(mWorkDir + "/" + name, std::ios::binary | std::ios::trunc) << content;
}

bool ProgramUnderTest::start()
{
    if (mWorkDir.empty()) {
        return false;
    }
    std::string outPath = mWorkDir + "/output.log";
    mPid = fork();
    if (mPid < 0) {
        return false;
    }
    if (mPid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || chdir(mWorkDir.c_str()) != 0) {
            _exit(127);
        }
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
        execl(mBinary.c_str(), mBinary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return true;
}

bool ProgramUnderTest::sendSignal(int signo)
{
    return mPid > 0 && kill(mPid, signo) == 0;
}

long ProgramUnderTest::residentKiB() const
{
    if (mPid <= 0) {
        return -1;
    }
    std::ifstream in("/proc/" + std::to_string(mPid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

std::string ProgramUnderTest::output() const
{
    std::ifstream in(mWorkDir + "/output.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ProgramUnderTest::untimedOutput() const
{
    std::istringstream in(output());
    std::string line, out;
    while (std::getline(in, line)) {
        out += (line.size() > 21 && line[0] == '[' ? line.substr(21) : line) + "\n";
    }
    return out;
}

bool ProgramUnderTest::waitForOutput(const std::string& text, int timeoutMs)
{
    return waitForCount(text, 1, timeoutMs);
}

size_t ProgramUnderTest::countInOutput(const std::string& text) const
{
    const std::string all = output();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool ProgramUnderTest::waitForCount(const std::string& text, size_t count, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (countInOutput(text) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return countInOutput(text) >= count;
}

int ProgramUnderTest::waitForExit(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mPid > 0) {
        int status = 0;
        pid_t done = waitpid(mPid, &status, WNOHANG);
        if (done == mPid) {
            mPid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}
