#ifndef ENGINE_HTTP_HTTPCONNECTIONIMPLBRIDGE_H
#define ENGINE_HTTP_HTTPCONNECTIONIMPLBRIDGE_H

#include <atomic>

#include "HTTP/HttpConnectionImpl.h"

namespace Engine {
namespace HTTP {

// What an application handle holds: a shared reference that keeps the
// connection alive until the handle is released. Any thread.
class HttpConnectionImplBridge {
public:
    explicit HttpConnectionImplBridge(HttpConnectionImplPtr connection)
        : mConnection(std::move(connection)), mWritten(false)
    {}

    HttpConnectionImplBridge(const HttpConnectionImplBridge&) = delete;
    HttpConnectionImplBridge& operator=(const HttpConnectionImplBridge&) = delete;

    HttpConnectionImplPtr mConnection;
    // A handle answers once; a second write is dropped.
    std::atomic<bool> mWritten;
};

}  // namespace HTTP
}  // namespace Engine

#endif
