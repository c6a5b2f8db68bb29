#ifndef TESTS_VERIFICATIONSERVICE_H
#define TESTS_VERIFICATIONSERVICE_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A store's verification service for the tests: an HTTP server on a free port
// of 127.0.0.1 that records every request and answers it as the test has set
// (a body, a hang, or a closed connection). Requests are served one after
// another on one thread, like a slow remote service would make its callers
// wait. The setters and readers may be called from any thread.
class VerificationService {
public:
    struct Request {
        std::string mMethod;
        std::string mTarget;
        // Header names in lower case.
        std::map<std::string, std::string> mHeaders;
        std::string mBody;
    };

    enum Mode {
        VM_Answer,  // HTTP 200 with the set body
        VM_Raw,     // the set bytes as the whole response
        VM_Hang,    // read the request, then answer nothing until released
        VM_Close,   // read the request, then close without a byte
    };

    VerificationService();
    // Releases a hang and stops.
    ~VerificationService();
    VerificationService(const VerificationService&) = delete;
    VerificationService& operator=(const VerificationService&) = delete;

    int port() const { return mPort; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path) const;

    // Every later request is answered with `body` (status 200).
    void answer(const std::string& body);
    // Answers the next requests with these bodies in turn; the last one
    // stays for every request after them.
    void answerInTurn(const std::vector<std::string>& bodies);
    // Every later request is answered with these bytes, status line and
    // headers included.
    void answerRaw(const std::string& response);
    // Every later request hangs until release() (or the caller gives up).
    void hang();
    void closeWithoutAnswer();
    // Ends a hang: the waiting request's connection is closed.
    void release();

    // Runs `hook` on the service's thread when the next request has been
    // read, before it is answered; once.
    void beforeNextAnswer(std::function<void()> hook);

    // Requests received so far (complete ones).
    std::vector<Request> requests();
    size_t requestCount();
    // Waits up to timeoutMs for at least `count` requests.
    bool waitForRequests(size_t count, int timeoutMs);

private:
    void serve();
    void serveConnection(int fd);

    int mListenFd = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;

    std::mutex mMutex;
    std::condition_variable mChanged;
    Mode mMode = VM_Answer;
    std::vector<std::string> mBodies{std::string("{}")};
    size_t mNextBody = 0;
    bool mReleased = false;
    std::vector<Request> mRequests;
    std::function<void()> mBeforeAnswer;
};

#endif
