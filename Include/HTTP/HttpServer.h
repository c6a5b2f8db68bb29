#ifndef ENGINE_HTTP_HTTPSERVER_H
#define ENGINE_HTTP_HTTPSERVER_H

#include <functional>
#include <memory>
#include <string>

#include "Types.h"

namespace Engine {
namespace HTTP {

class HttpRequestHandler;
class HttpServerImpl;

// HTTP/1.x server on a pool of I/O threads. Each complete request goes to the
// handler with a connection handle that the handler answers and releases from
// any thread; a request whose handle is released without an answer ends its
// connection at once. Each connection's work is serialised by its strand; the
// server's own locks (its connection counts, its refusal counts) are taken
// alone and only for a count, never while the application's code runs.
//
// Input is bounded: a head over 64 KiB gets 400, a body over 1 MiB gets 413,
// "Transfer-Encoding" gets 501, a path whose escapes cannot be decoded gets
// 400. A request must arrive whole within the request time-out counted from
// its first byte (a peer trickling bytes does not move it), and a connection
// waiting that long for a request's first byte is closed too.
//
// Connections are admitted at accept: one from an address that the address
// filter (if any) refuses, one over `maxConnections` open at once, or one
// from an address that already has `maxConnectionsPerAddress` open is closed
// at once, before it is read, and never holds a slot. The closings are
// counted in error lines (tag "HttpServer"), one per kind and
// kRefusalReportMs, never one per connection.
//
// A handler whose onRequest throws ends that request: the exception's text is
// logged, the connection is answered 500 (or, when the handler had already
// answered, closed after that answer) and the handle's later write and
// release are ignored. The socket and its slot go at once; only a handle
// that is never released keeps the connection's memory.
class HttpServer {
public:
    static constexpr UInt32 kDefaultRequestTimeoutMs = 60 * 1000;
    // Half of the usual 1,024 descriptors; the rest is left to the program's
    // game-server connections, database links and files.
    static constexpr UInt32 kDefaultMaxConnections = 512;
    // A quarter of the default total: one address cannot hold the port, and
    // a busy caller (a channel's notifier, the GM tool, a benchmark's 50
    // clients) still has room.
    static constexpr UInt32 kDefaultMaxConnectionsPerAddress = 128;
    static constexpr UInt32 kRefusalReportMs = 5 * 1000;

    // Whether a connection from `address` (the text getRemoteAddress gives)
    // may be served. Called on an I/O thread for every accepted connection,
    // with no server lock held; it must not block for long.
    typedef std::function<bool(const std::string& address)> AddressFilter;

    // Owner's thread. Resolves, binds (address reuse on), listens with a
    // backlog of 128 and starts accepting; no thread runs yet. Throws
    // std::runtime_error carrying the system's error text on failure.
    // `hostport` "0" picks a free port (see getLocalPort). `handler` is not
    // owned and must outlive the server.
    HttpServer(const std::string& hostname, const std::string& hostport, int threadPoolSize,
               HttpRequestHandler* handler, UInt32 requestTimeoutMs = kDefaultRequestTimeoutMs,
               UInt32 maxConnections = kDefaultMaxConnections,
               UInt32 maxConnectionsPerAddress = kDefaultMaxConnectionsPerAddress);
    // Owner's thread. Call stop() first; every handle must be released.
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Owner's thread, before run(). Installs the accept-time address filter;
    // without one every address is served. A filter that throws refuses.
    void setAddressFilter(AddressFilter filter);
    // Owner's thread. Starts the pool threads and returns at once.
    void run();
    // Owner's thread, never a pool thread. Stops the event loop and joins the
    // pool threads.
    void stop();

    // The port the server listens on.
    UInt16 getLocalPort() const;

private:
    std::unique_ptr<HttpServerImpl> mImpl;
};

}  // namespace HTTP
}  // namespace Engine

#endif
