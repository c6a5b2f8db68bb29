#ifndef ENGINE_HTTP_HTTPSERVERIMPL_H
#define ENGINE_HTTP_HTTPSERVERIMPL_H

#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/thread/thread.hpp>

#include "ConsoleLogger.h"
#include "HTTP/HttpConnectionImpl.h"
#include "HTTP/HttpConnectionSlots.h"
#include "HTTP/HttpServer.h"
#include "Mutex.h"
#include "ThreadSafety.h"
#include "Types.h"

namespace Engine {
namespace HTTP {

class HttpRequestHandler;

// The acceptor and the pool of I/O threads. The accept chain is the only user
// of mAcceptor, mNewConnection and mAddressFilter, one completion at a time,
// so no lock is needed for them. The refusal counts are shared by the accept
// chain and the report timer, which may run on two pool threads at once, so
// mRefusalMutex guards them (taken alone, never while the filter runs); the
// timer itself is only set up by whoever turned mReportPending on.
// Members are declared so that the I/O service is destroyed last.
class HttpServerImpl {
public:
    HttpServerImpl(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                   HttpRequestHandler* handler, UInt32 requestTimeoutMs, UInt32 maxConnections,
                   UInt32 maxConnectionsPerAddress);
    ~HttpServerImpl();

    HttpServerImpl(const HttpServerImpl&) = delete;
    HttpServerImpl& operator=(const HttpServerImpl&) = delete;

    void setAddressFilter(HttpServer::AddressFilter filter) { mAddressFilter = std::move(filter); }
    void run();
    void stop();
    UInt16 localPort() const { return mPort; }

private:
    // Why an accepted connection was closed at once.
    enum Refusal { R_ServerFull, R_AddressFull, R_NotAllowed, R_Count };

    struct RefusalCount {
        UInt64 count = 0;
        std::string lastAddress;
    };

    void startAccept();
    void onAccept(const boost::system::error_code& error);
    // Whether the address filter lets `address` in; a throw refuses.
    bool allowed(const std::string& address);
    // Counts one connection closed at once; the first of a period starts the
    // timer of the report lines.
    void countRefusal(Refusal refusal, const std::string& address) EXCLUDES(mRefusalMutex);
    void reportRefusals() EXCLUDES(mRefusalMutex);

    UInt64 mThreadPoolSize;
    boost::asio::io_context mIOService;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWork;
    boost::asio::ip::tcp::acceptor mAcceptor;
    boost::asio::steady_timer mAcceptPause;
    std::vector<std::shared_ptr<boost::thread>> mThreads;
    HttpConnectionImplPtr mNewConnection;
    HttpRequestHandler* mHandler;
    UInt32 mRequestTimeoutMs;
    UInt16 mPort;
    HttpServer::AddressFilter mAddressFilter;
    // Shared with every counted connection, which may outlive this object
    // while the I/O service is destroyed.
    std::shared_ptr<HttpConnectionSlots> mSlots;
    Mutex mRefusalMutex;
    RefusalCount mRefused[R_Count] GUARDED_BY(mRefusalMutex);
    bool mReportPending GUARDED_BY(mRefusalMutex);
    boost::asio::steady_timer mReportTimer;
    ConsoleLogger mLogger;
};

}  // namespace HTTP
}  // namespace Engine

#endif
