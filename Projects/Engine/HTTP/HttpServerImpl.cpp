#include "HTTP/HttpServerImpl.h"

#include "HTTP/HttpServer.h"
#include <stdexcept>

namespace Engine {
namespace HTTP {

namespace {
const int kListenBacklog = 128;
// A failed accept (descriptors exhausted, say) is retried after this pause
// rather than at once, which would spin a pool thread.
const int kAcceptRetryMs = 100;
const char* const kListenFailed = "Listening on %s:%s failed (%s): %s";
const char* const kRefusedLine = "%llu connections closed at once: %u HTTP connections were open, the limit (in %u s).";
}  // namespace

HttpServerImpl::HttpServerImpl(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                               HttpRequestHandler* handler, UInt32 requestTimeoutMs, UInt32 maxConnections)
    : mThreadPoolSize(threadPoolSize > 0 ? static_cast<UInt64>(threadPoolSize) : 1), mIOService(),
      mWork(boost::asio::make_work_guard(mIOService)), mAcceptor(mIOService), mAcceptPause(mIOService),
      mHandler(handler), mRequestTimeoutMs(requestTimeoutMs), mMaxConnections(maxConnections), mPort(0),
      mOpenConnections(std::make_shared<std::atomic<UInt32>>(0)), mRefused(0), mReportPending(false),
      mReportTimer(mIOService), mLogger("HttpServer")
{
    // The step under way, for the error line of a port that cannot be opened.
    const char* step = "resolve";
    try {
        boost::asio::ip::tcp::resolver resolver(mIOService);
        auto endpoints = resolver.resolve(hostname, hostport, boost::asio::ip::resolver_base::address_configured);
        boost::asio::ip::tcp::endpoint endpoint = *endpoints.begin();
        step = "open";
        mAcceptor.open(endpoint.protocol());
        mAcceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
        step = "bind";
        mAcceptor.bind(endpoint);
        step = "listen";
        mAcceptor.listen(kListenBacklog);
        mPort = mAcceptor.local_endpoint().port();
    } catch (const boost::system::system_error& error) {
        mLogger.error(kListenFailed, logText(hostname).c_str(), logText(hostport).c_str(), step,
                      error.code().message().c_str());
        throw std::runtime_error(error.code().message());
    }
    startAccept();
}

HttpServerImpl::~HttpServerImpl()
{
    stop();
}

void HttpServerImpl::run()
{
    for (UInt64 i = 0; i < mThreadPoolSize; ++i) {
        mThreads.push_back(std::make_shared<boost::thread>([this] { mIOService.run(); }));
    }
}

void HttpServerImpl::stop()
{
    mIOService.stop();
    for (auto& thread : mThreads) {
        thread->join();
    }
    mThreads.clear();
}

void HttpServerImpl::startAccept()
{
    mNewConnection = std::make_shared<HttpConnectionImpl>(mIOService, mHandler, mRequestTimeoutMs);
    mAcceptor.async_accept(mNewConnection->socket(), mNewConnection->peer(),
                           [this](const boost::system::error_code& error) { onAccept(error); });
}

void HttpServerImpl::onAccept(const boost::system::error_code& error)
{
    if (!error) {
        // The next accept goes first, so that another pool thread can take
        // the next connection while this one starts.
        HttpConnectionImplPtr accepted = std::move(mNewConnection);
        // The slot is taken before the next accept starts, so that two pool
        // threads accepting at the same time cannot both pass the cap.
        const bool admitted = takeSlot();
        startAccept();
        if (!admitted) {
            // Closed at once: every open socket costs a descriptor that the
            // game-server port needs too.
            boost::system::error_code ignored;
            accepted->socket().close(ignored);
            countRefusal();
            return;
        }
        accepted->start(mOpenConnections);
        return;
    }
    mNewConnection.reset();
    mAcceptPause.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
    mAcceptPause.async_wait([this](const boost::system::error_code& waitError) {
        if (!waitError) {
            startAccept();
        }
    });
}

bool HttpServerImpl::takeSlot()
{
    UInt32 open = mOpenConnections->load();
    while (open < mMaxConnections) {
        if (mOpenConnections->compare_exchange_weak(open, open + 1)) {
            return true;
        }
    }
    return false;
}

void HttpServerImpl::countRefusal()
{
    ++mRefused;
    if (mReportPending.exchange(true)) {
        return;
    }
    mReportTimer.expires_after(std::chrono::milliseconds(HttpServer::kRefusalReportMs));
    mReportTimer.async_wait([this](const boost::system::error_code& error) {
        if (!error) {
            reportRefusals();
        }
    });
}

void HttpServerImpl::reportRefusals()
{
    mReportPending = false;
    const UInt64 refused = mRefused.exchange(0);
    if (refused == 0) {
        return;
    }
    mLogger.error(kRefusedLine, static_cast<unsigned long long>(refused), mMaxConnections,
                  static_cast<unsigned>(HttpServer::kRefusalReportMs / 1000));
}

}  // namespace HTTP
}  // namespace Engine
