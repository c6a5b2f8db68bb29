#ifndef ENGINE_HTTP_HTTPSERVERIMPL_H
#define ENGINE_HTTP_HTTPSERVERIMPL_H

#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/thread/thread.hpp>

#include "HTTP/HttpConnectionImpl.h"
#include "Types.h"

namespace Engine {
namespace HTTP {

class HttpRequestHandler;

// The acceptor and the pool of I/O threads. The accept chain is the only user
// of mAcceptor and mNewConnection, one completion at a time, so no lock is
// needed. Members are declared so that the I/O service is destroyed last.
class HttpServerImpl {
public:
    HttpServerImpl(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                   HttpRequestHandler* handler, UInt32 idleTimeoutMs);
    ~HttpServerImpl();

    HttpServerImpl(const HttpServerImpl&) = delete;
    HttpServerImpl& operator=(const HttpServerImpl&) = delete;

    void run();
    void stop();
    UInt16 localPort() const { return mPort; }

private:
    void startAccept();
    void onAccept(const boost::system::error_code& error);

    UInt64 mThreadPoolSize;
    boost::asio::io_context mIOService;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWork;
    boost::asio::ip::tcp::acceptor mAcceptor;
    boost::asio::steady_timer mAcceptPause;
    std::vector<std::shared_ptr<boost::thread>> mThreads;
    HttpConnectionImplPtr mNewConnection;
    HttpRequestHandler* mHandler;
    UInt32 mIdleTimeoutMs;
    UInt16 mPort;
};

}  // namespace HTTP
}  // namespace Engine

#endif
