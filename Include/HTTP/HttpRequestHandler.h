#ifndef ENGINE_HTTP_HTTPREQUESTHANDLER_H
#define ENGINE_HTTP_HTTPREQUESTHANDLER_H

namespace Engine {
namespace HTTP {

class HttpConnection;
class HttpRequest;

// Implemented by the applications. Implementations are never deleted through
// this interface, hence the protected, non-virtual destructor.
class HttpRequestHandler {
public:
    // Called on an HTTP I/O thread, inside the connection's strand, once per
    // complete request; no server lock is held. The implementation owns
    // `connection`: it must later call write at most once and release exactly
    // once, from any thread. `request` stays valid until the release (and,
    // when released inside onRequest, until onRequest returns).
    virtual void onRequest(HttpConnection* connection, HttpRequest& request) = 0;

protected:
    ~HttpRequestHandler() = default;
};

}  // namespace HTTP
}  // namespace Engine

#endif
