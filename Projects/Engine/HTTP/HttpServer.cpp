/*
 * Forwards every public call to an HttpServerImpl made in the constructor. That object resolves
 * and opens the listening port at once and throws std::runtime_error if this fails. Requests are
 * served only once run() starts the pool threads.
 */
#include "HTTP/HttpServer.h"

#include "HTTP/HttpServerImpl.h"

namespace Engine {
namespace HTTP {

HttpServer::HttpServer(const std::string& hostname, const std::string& hostport, int threadPoolSize,
                       HttpRequestHandler* handler, UInt32 requestTimeoutMs, UInt32 maxConnections,
                       UInt32 maxConnectionsPerAddress)
    : mImpl(new HttpServerImpl(hostname, hostport, threadPoolSize, handler, requestTimeoutMs, maxConnections,
                               maxConnectionsPerAddress))
{}

HttpServer::~HttpServer() = default;

void HttpServer::setAddressFilter(AddressFilter filter)
{
    mImpl->setAddressFilter(std::move(filter));
}

void HttpServer::run()
{
    mImpl->run();
}

void HttpServer::stop()
{
    mImpl->stop();
}

UInt16 HttpServer::getLocalPort() const
{
    return mImpl->localPort();
}

}  // namespace HTTP
}  // namespace Engine
