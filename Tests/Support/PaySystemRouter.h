#ifndef TESTS_SUPPORT_PAYSYSTEMROUTER_H
#define TESTS_SUPPORT_PAYSYSTEMROUTER_H

#include "HTTP/HttpConnection.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestHandler.h"
#include "PaySystem.h"

// Payment-server tests that drive one pay system over a real HTTP server:
// "/serial" is a web order-serial request, anything else a channel
// notification. Set mPaySystem before the server starts; HTTP I/O threads.
class PaySystemRouter : public Engine::HTTP::HttpRequestHandler {
public:
    void onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request) override
    {
        if (request.mUri == "/serial") {
            mPaySystem->genOrderSerialForWeb(connection, &request);
        } else {
            mPaySystem->onHttpRequest(connection, &request);
        }
    }

    PaySystem* mPaySystem = nullptr;
};

#endif
