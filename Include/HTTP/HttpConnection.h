#ifndef ENGINE_HTTP_HTTPCONNECTION_H
#define ENGINE_HTTP_HTTPCONNECTION_H

#include <string>

namespace Engine {
namespace HTTP {

class HttpReply;
class HttpConnectionImplBridge;

// The handle of one accepted connection, given to HttpRequestHandler::onRequest.
// The application owns it from then on: it calls write at most once and then
// release exactly once, from any thread, at any later time. The handle keeps
// the connection (and the HttpRequest passed with it) alive until released.
// All handles must be released before the HttpServer is destroyed.
class HttpConnection {
public:
    explicit HttpConnection(HttpConnectionImplBridge* bridge);

    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Any thread; takes no lock of the caller's. Copies the reply and starts
    // sending it; returns at once. A second write on the same handle is ignored.
    void write(const HttpReply& reply);
    // Any thread. The peer's IP address in its family's textual form; "" when
    // it can no longer be read.
    std::string getRemoteAddress();
    // Any thread. Deletes this handle: a keep-alive connection goes back to
    // reading its next request, any other is closed once its reply is sent.
    // A handle released without a write closes its connection at once,
    // keep-alive or not (after an earlier reply still going out): the peer
    // would otherwise wait for an answer that never comes. The handle must
    // not be used afterwards.
    void release();

private:
    // Only release() ends a handle.
    ~HttpConnection();

    HttpConnectionImplBridge* mImpl;
};

typedef HttpConnection* HttpConnectionPtr;

}  // namespace HTTP
}  // namespace Engine

#endif
