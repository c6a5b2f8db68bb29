#include "HTTP/HttpServerImpl.h"

#include <stdexcept>

namespace Engine {
namespace HTTP {

namespace {
const int kListenBacklog = 128;
// A failed accept (descriptors exhausted, say) is retried after this pause
// rather than at once, which would spin a pool thread.
const int kAcceptRetryMs = 100;
}  // namespace

HttpServerImpl::HttpServerImpl(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                               HttpRequestHandler* handler, UInt32 idleTimeoutMs)
    : mThreadPoolSize(threadPoolSize > 0 ? static_cast<UInt64>(threadPoolSize) : 1), mIOService(),
      mWork(boost::asio::make_work_guard(mIOService)), mAcceptor(mIOService), mAcceptPause(mIOService),
      mHandler(handler), mIdleTimeoutMs(idleTimeoutMs), mPort(0)
{
    try {
        boost::asio::ip::tcp::resolver resolver(mIOService);
        auto endpoints = resolver.resolve(hostname, hostport, boost::asio::ip::resolver_base::address_configured);
        boost::asio::ip::tcp::endpoint endpoint = *endpoints.begin();
        mAcceptor.open(endpoint.protocol());
        mAcceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
        mAcceptor.bind(endpoint);
        mAcceptor.listen(kListenBacklog);
        mPort = mAcceptor.local_endpoint().port();
    } catch (const boost::system::system_error& error) {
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
    mNewConnection = std::make_shared<HttpConnectionImpl>(mIOService, mHandler, mIdleTimeoutMs);
    mAcceptor.async_accept(mNewConnection->socket(), mNewConnection->peer(),
                           [this](const boost::system::error_code& error) { onAccept(error); });
}

void HttpServerImpl::onAccept(const boost::system::error_code& error)
{
    if (!error) {
        // The next accept goes first, so that another pool thread can take
        // the next connection while this one starts.
        HttpConnectionImplPtr accepted = std::move(mNewConnection);
        startAccept();
        accepted->start();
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

}  // namespace HTTP
}  // namespace Engine
