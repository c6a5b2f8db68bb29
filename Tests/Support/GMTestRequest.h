#ifndef TESTS_GMTESTREQUEST_H
#define TESTS_GMTESTREQUEST_H

#include <string>
#include <thread>

#include "HttpTestClient.h"

// What the operators' GM tool sends the GM server, built independently of
// the server's own code (OpenSSL for Base64 and SHA-1). Any thread.
namespace GMTestRequest {

// The signature of a request: lower-case hex SHA-1 over the Base64 text of
// `data` without line breaks, followed by `key`.
std::string sign(const std::string& data, const std::string& key);
// The body {"data": data, "sign": sign}.
std::string body(const std::string& data, const std::string& sign);
// A body signed with `key`.
std::string signedBody(const std::string& data, const std::string& key);
// One POST of `body` to 127.0.0.1:port with "Connection: close"; the whole
// reply, or what arrived before the server closed or the time ran out.
std::string post(unsigned short port, const std::string& body, int timeoutMs = 10000);
// One post() on a thread of its own, for a request whose answer waits on a
// game server the test drives meanwhile.
class PendingPost {
public:
    PendingPost(unsigned short port, const std::string& body, int timeoutMs = 30000)
        : mThread([this, port, body, timeoutMs] { mReply = post(port, body, timeoutMs); })
    {}
    ~PendingPost()
    {
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    PendingPost(const PendingPost&) = delete;
    PendingPost& operator=(const PendingPost&) = delete;

    // Waits for the post to end; the whole reply.
    std::string reply()
    {
        mThread.join();
        return mReply;
    }

private:
    std::string mReply;
    std::thread mThread;
};
// The body of an HTTP reply, as HttpTestClient.h has it.
using ::replyBody;
// The reply envelope the server writes: compact, members in byte order, one
// line feed at the end.
std::string envelope(const std::string& data, int errorCode, const std::string& errorMessage);

// A dmr.json for tests: the GM log database `gmlogDatabase` on the test
// server, `hosts` the JSON list text of "ValidHost".
struct Settings {
    int httpPort = 0;
    int tcpPort = 0;
    int workers = 2;
    std::string hosts = "[]";
    std::string key;
    std::string gmlogDatabase;
    // The GM log database's port when not the test server's own (a relay).
    int gmlogPort = 0;
    // Extra members of "Server", each with its leading comma.
    std::string serverExtra;
    // Extra members of "Http", each with its leading comma.
    std::string httpExtra;
};
std::string configText(const Settings& settings);

}  // namespace GMTestRequest

#endif
