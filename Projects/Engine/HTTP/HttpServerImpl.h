#ifndef ENGINE_HTTP_HTTPSERVERIMPL_H
#define ENGINE_HTTP_HTTPSERVERIMPL_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/thread/thread.hpp>

#include "ConsoleLogger.h"
#include "HTTP/HttpConnectionImpl.h"
#include "Types.h"

namespace Engine {
namespace HTTP {

class HttpRequestHandler;

// The acceptor and the pool of I/O threads. The accept chain is the only user
// of mAcceptor and mNewConnection, one completion at a time, so no lock is
// needed. The refusal count is shared by the accept chain and the report
// timer, which may run on two pool threads at once, so it is atomic; the
// timer itself is only set up by whoever turned mReportPending on.
// Members are declared so that the I/O service is destroyed last.
class HttpServerImpl {
public:
    HttpServerImpl(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                   HttpRequestHandler* handler, UInt32 requestTimeoutMs, UInt32 maxConnections);
    ~HttpServerImpl();

    HttpServerImpl(const HttpServerImpl&) = delete;
    HttpServerImpl& operator=(const HttpServerImpl&) = delete;

    void run();
    void stop();
    UInt16 localPort() const { return mPort; }

private:
    void startAccept();
    void onAccept(const boost::system::error_code& error);
    // Counts one connection closed over the limit; the first of a period
    // starts the timer of the report line.
    void countRefusal();
    // Takes one slot of the open-connection count; false when all are taken.
    bool takeSlot();
    void reportRefusals();

    UInt64 mThreadPoolSize;
    boost::asio::io_context mIOService;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWork;
    boost::asio::ip::tcp::acceptor mAcceptor;
    boost::asio::steady_timer mAcceptPause;
    std::vector<std::shared_ptr<boost::thread>> mThreads;
    HttpConnectionImplPtr mNewConnection;
    HttpRequestHandler* mHandler;
    UInt32 mRequestTimeoutMs;
    UInt32 mMaxConnections;
    UInt16 mPort;
    // Shared with every counted connection, which may outlive this object
    // while the I/O service is destroyed.
    std::shared_ptr<std::atomic<UInt32>> mOpenConnections;
    std::atomic<UInt64> mRefused;
    std::atomic<bool> mReportPending;
    boost::asio::steady_timer mReportTimer;
    ConsoleLogger mLogger;
};

}  // namespace HTTP
}  // namespace Engine

#endif
