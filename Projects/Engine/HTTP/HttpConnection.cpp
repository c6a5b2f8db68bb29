/*
 * Gives the application a handle to one connection through a bridge it owns. write serializes and
 * sends a reply, and the exchange on mWritten lets only the first call go through. release tells
 * the connection the request is finished and then deletes the handle itself.
 */
#include "HTTP/HttpConnection.h"

#include "HTTP/HttpConnectionImplBridge.h"
#include "HTTP/HttpReplyWriter.h"

namespace Engine {
namespace HTTP {

HttpConnection::HttpConnection(HttpConnectionImplBridge* bridge) : mImpl(bridge) {}

HttpConnection::~HttpConnection()
{
    delete mImpl;
}

void HttpConnection::write(const HttpReply& reply)
{
    if (mImpl == nullptr || !mImpl->mConnection || mImpl->mWritten.exchange(true)) {
        return;
    }
    mImpl->mConnection->write(serializeReply(reply));
}

std::string HttpConnection::getRemoteAddress()
{
    if (mImpl == nullptr || !mImpl->mConnection) {
        return std::string();
    }
    return mImpl->mConnection->remoteAddress();
}

void HttpConnection::release()
{
    if (mImpl != nullptr && mImpl->mConnection) {
        mImpl->mConnection->onRelease();
    }
    delete this;
}

}  // namespace HTTP
}  // namespace Engine
