// Serves one trivial route with our HTTP server on 2 I/O threads, for the
// comparison run by http-vs-nginx.sh. Usage: HttpBenchServer [port]
// Prints the port it listens on, then serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>
#include <string>

#include "HTTP/HttpConnection.h"
#include "HTTP/HttpReply.h"
#include "HTTP/HttpRequest.h"
#include "HTTP/HttpRequestHandler.h"
#include "HTTP/HttpServer.h"

namespace {

class TrivialRoute : public Engine::HTTP::HttpRequestHandler {
public:
    void onRequest(Engine::HTTP::HttpConnection* connection, Engine::HTTP::HttpRequest& request) override
    {
        using Engine::HTTP::HttpReply;
        if (request.mUri == "/") {
            connection->write(HttpReply::buildReply(HttpReply::ST_Ok, "ok", "text/plain"));
        } else {
            connection->write(HttpReply::stockReply(HttpReply::ST_NotFound));
        }
        connection->release();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Block the stop signals before the pool threads start, so that only
    // sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TrivialRoute route;
    try {
        Engine::HTTP::HttpServer server("127.0.0.1", argc > 1 ? argv[1] : "0", 2, &route);
        server.run();
        std::printf("%u\n", static_cast<unsigned>(server.getLocalPort()));
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot start: %s\n", error.what());
        return 1;
    }
    return 0;
}
