/*
 * Listens on one port and hands accepted sockets to HttpConnectionImpl objects, all on one
 * io_context run by a pool of threads. One accept is outstanding at a time: the constructor starts
 * it and each completion starts the next, so mNewConnection is touched by one handler at a time.
 * Each socket is checked against the address filter and the shared slots. A refused one is closed
 * and counted, and the counts are logged together once per window. stop() halts the io_context and
 * joins the threads.
 */
#include "HTTP/HttpServerImpl.h"

#include <stdexcept>

#include "ScopedLock.h"

namespace Engine {
namespace HTTP {

namespace {
const int kListenBacklog = 128;
// A failed accept (descriptors exhausted, say) is retried after this pause
// rather than at once, which would spin a pool thread.
const int kAcceptRetryMs = 100;
const char* const kListenFailed = "Listening on %s:%s failed (%s): %s";
const char* const kServerFullLine =
    "%llu connections closed at once: %u HTTP connections were open, the limit (in %u s).";
const char* const kAddressFullLine = "%llu connections closed at once: their address had %u HTTP connections open, the "
                                     "limit per address; the last from %s (in %u s).";
const char* const kNotAllowedLine =
    "%llu connections closed at once: their address may not use this port; the last from %s (in %u s).";
}  // namespace

HttpServerImpl::HttpServerImpl(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                               HttpRequestHandler* handler, UInt32 requestTimeoutMs, UInt32 maxConnections,
                               UInt32 maxConnectionsPerAddress)
    : mThreadPoolSize(threadPoolSize > 0 ? static_cast<UInt64>(threadPoolSize) : 1), mIOService(),
      mWork(boost::asio::make_work_guard(mIOService)), mAcceptor(mIOService), mAcceptPause(mIOService),
      mHandler(handler), mRequestTimeoutMs(requestTimeoutMs), mPort(0),
      mSlots(std::make_shared<HttpConnectionSlots>(maxConnections, maxConnectionsPerAddress)), mReportPending(false),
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
        // Lets a restarted server bind its port again while old connections to it are in
        // TIME_WAIT.
        mAcceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
        step = "bind";
        mAcceptor.bind(endpoint);
        step = "listen";
        mAcceptor.listen(kListenBacklog);
        // Read back from the socket, so a port of "0" reports the one the system chose.
        mPort = mAcceptor.local_endpoint().port();
    } catch (const boost::system::system_error& error) {
        mLogger.error(kListenFailed, logText(hostname).c_str(), logText(hostport).c_str(), step,
                      error.code().message().c_str());
        // Rethrown as std::runtime_error carrying only the system message; the failed step is in
        // the log line.
        throw std::runtime_error(error.code().message());
    }
    // Queued now, but handled only once run() starts the threads.
    startAccept();
}

HttpServerImpl::~HttpServerImpl()
{
    stop();
}

void HttpServerImpl::run()
{
    for (UInt64 i = 0; i < mThreadPoolSize; ++i) {
        // Every thread runs the same io_context, so handlers outside a strand can run
        // concurrently.
        mThreads.push_back(std::make_shared<boost::thread>([this] { mIOService.run(); }));
    }
}

void HttpServerImpl::stop()
{
    // Makes every run() return, with handlers still queued left unrun. The destructor calls this
    // too, so destroying the server joins its threads.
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
        HttpConnectionImplPtr accepted = std::move(mNewConnection);
        // Admission is decided before the next accept starts, so that two
        // pool threads accepting at the same time cannot both pass a cap.
        boost::system::error_code ignored;
        const boost::asio::ip::address address = accepted->peer().address();
        const std::string addressText = address.to_string(ignored);
        Refusal refusal = R_Count;
        if (!allowed(addressText)) {
            refusal = R_NotAllowed;
        } else {
            switch (mSlots->take(address)) {
            case HttpConnectionSlots::V_Taken:
                break;
            case HttpConnectionSlots::V_ServerFull:
                refusal = R_ServerFull;
                break;
            case HttpConnectionSlots::V_AddressFull:
                refusal = R_AddressFull;
                break;
            }
        }
        startAccept();
        if (refusal != R_Count) {
            // Closed at once: every open socket costs a descriptor that the
            // game-server port needs too, and a refused one must not hold it.
            accepted->socket().close(ignored);
            countRefusal(refusal, addressText);
            return;
        }
        // The connection now holds the slot taken above and gives it back when its socket closes.
        accepted->start(mSlots);
        return;
    }
    // On error the unaccepted connection is dropped; it took no slot.
    mNewConnection.reset();
    mAcceptPause.expires_after(std::chrono::milliseconds(kAcceptRetryMs));
    mAcceptPause.async_wait([this](const boost::system::error_code& waitError) {
        // A wait that ends with an error starts no further accept.
        if (!waitError) {
            startAccept();
        }
    });
}

bool HttpServerImpl::allowed(const std::string& address)
{
    if (!mAddressFilter) {
        return true;
    }
    // A throw must not leave the pool thread's event loop; an address that
    // cannot be checked is not served.
    try {
        return mAddressFilter(address);
    } catch (...) {
        return false;
    }
}

void HttpServerImpl::countRefusal(Refusal refusal, const std::string& address)
{
    {
        ScopedLock lock(mRefusalMutex);
        ++mRefused[refusal].count;
        mRefused[refusal].lastAddress = address;
        // Only the first refusal in a window arms the report timer. Later ones just count until
        // reportRefusals clears the flag.
        if (mReportPending) {
            return;
        }
        mReportPending = true;
    }
    // Armed outside the lock. Only the caller that set mReportPending gets here, so one wait is
    // outstanding at a time.
    mReportTimer.expires_after(std::chrono::milliseconds(HttpServer::kRefusalReportMs));
    mReportTimer.async_wait([this](const boost::system::error_code& error) {
        if (!error) {
            reportRefusals();
        }
    });
}

void HttpServerImpl::reportRefusals()
{
    RefusalCount refused[R_Count];
    {
        ScopedLock lock(mRefusalMutex);
        mReportPending = false;
        for (int i = 0; i < R_Count; ++i) {
            // Counts are taken out under the lock and logged after it is released, so logging does
            // not hold up the accept path.
            refused[i] = std::move(mRefused[i]);
            mRefused[i] = RefusalCount();
        }
    }
    // Integer division, so the window is shown in whole seconds, rounded down.
    const unsigned seconds = static_cast<unsigned>(HttpServer::kRefusalReportMs / 1000);
    // Example: three sockets refused as server-full in one window give one line starting "3
    // connections closed at once".
    if (refused[R_ServerFull].count > 0) {
        mLogger.error(kServerFullLine, static_cast<unsigned long long>(refused[R_ServerFull].count), mSlots->maxTotal(),
                      seconds);
    }
    if (refused[R_AddressFull].count > 0) {
        mLogger.error(kAddressFullLine, static_cast<unsigned long long>(refused[R_AddressFull].count),
                      mSlots->maxPerAddress(), refused[R_AddressFull].lastAddress.c_str(), seconds);
    }
    if (refused[R_NotAllowed].count > 0) {
        mLogger.error(kNotAllowedLine, static_cast<unsigned long long>(refused[R_NotAllowed].count),
                      refused[R_NotAllowed].lastAddress.c_str(), seconds);
    }
}

}  // namespace HTTP
}  // namespace Engine
