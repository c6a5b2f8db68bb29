#ifndef CORVEX_HTTPCALLER_H
#define CORVEX_HTTPCALLER_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Types.h"

// Outgoing HTTP calls of the channel handlers (verification services, order
// queries), one libcurl easy handle per call, released after it.
//
// Every call: http and https only, no redirects, certificate and host-name
// checks on, no signals, a connect time-out and a total time-out (a call that
// runs out of time counts as failed). The answer is gathered in a receive
// buffer of kReceiveBufferSize bytes that the caller owns; an answer that does
// not fit fails the call rather than being cut. The buffer is emptied after
// every call, failed or not, so one call never sees bytes of another.
//
// Threads: one thread at a time per object (a handler keeps one for the
// worker thread that owns it); objects share nothing, so calls on different
// threads run in parallel. The call blocks its thread until it ends. No lock.
class HttpCaller {
public:
    static constexpr size_t kReceiveBufferSize = 1048576;
    static constexpr long kDefaultConnectTimeoutMs = 5000;
    static constexpr long kDefaultTotalTimeoutMs = 15000;

    typedef std::vector<std::pair<std::string, std::string>> FormFields;

    HttpCaller();
    HttpCaller(const HttpCaller&) = delete;
    HttpCaller& operator=(const HttpCaller&) = delete;

    // Time-outs in milliseconds; values of 0 or below keep the defaults. The
    // connect time-out never exceeds the total one.
    void setTimeouts(long connectMs, long totalMs);
    long getTotalTimeoutMs() const { return mTotalTimeoutMs; }

    // GET url, with a Cookie header when cookie is not empty.
    bool get(const std::string& url, const std::string& cookie, std::string* answer);
    // POST body as it is (libcurl's default form content type).
    bool post(const std::string& url, const std::string& body, std::string* answer);
    // POST the fields as a multipart form, in the given order.
    bool postForm(const std::string& url, const FormFields& fields, std::string* answer);

    // libcurl's description of why the last call failed ("" after a success).
    const std::string& getError() const { return mError; }

    // The write callback: appends size x nmemb bytes to the receive buffer of
    // the caller that userdata points to and returns how many it took; fewer
    // than given (the answer does not fit) makes libcurl fail the call. A null
    // userdata takes nothing.
    static size_t onRecvData(char* data, size_t size, size_t nmemb, void* userdata);

private:
    template <typename Setup>
    bool perform(const std::string& url, Setup setup, std::string* answer);

    std::unique_ptr<char[]> mBuffer;
    Engine::Int32 mOffset = 0;
    long mConnectTimeoutMs = kDefaultConnectTimeoutMs;
    long mTotalTimeoutMs = kDefaultTotalTimeoutMs;
    std::string mError;
};

#endif
