/*
 * Thin public handle over ServerImpl: every call is forwarded unchanged, and its result is
 * returned as is, so the implementation's types and threads stay out of the public header. The
 * handle holds no state besides the implementation pointer.
 */
#include "NetServer.h"

#include "Net/ServerImpl.h"

namespace Engine {
namespace Net {

// mImpl is owned by the handle: it is created here with the same arguments and deleted in the
// destructor.
Server::Server(Int32 maxClient, Int32 maxPackSize, Int32 maxSendSize, Int32 maxRecvSize, bool logData, bool useCompress)
    : mImpl(new ServerImpl(maxClient, maxPackSize, maxSendSize, maxRecvSize, logData, useCompress))
{}

Server::~Server()
{
    delete mImpl;
}

void Server::setCallback(void* param, ServerCallback callback)
{
    mImpl->setCallback(param, callback);
}

// The textual addresses go to the implementation, which converts them and reports success.
bool Server::setAllowedAddresses(const std::vector<std::string>& addresses)
{
    return mImpl->setAllowedAddresses(addresses);
}

void Server::setLoginTimeout(UInt32 ms)
{
    mImpl->setLoginTimeout(ms);
}

Int32 Server::setLoggedIn(Int32 clientID)
{
    return mImpl->setLoggedIn(clientID);
}

bool Server::startService(UInt16 port)
{
    return mImpl->startService(port);
}

void* Server::recvData(Int32 clientID, Int32& length)
{
    return mImpl->recvData(clientID, length);
}

Int32 Server::sendDataDirect(Int32 clientID, const void* data, Int32 length)
{
    return mImpl->sendDataDirect(clientID, data, length);
}

Int32 Server::shutdownClient(Int32 clientID)
{
    return mImpl->shutdownClient(clientID);
}

}  // namespace Net
}  // namespace Engine
