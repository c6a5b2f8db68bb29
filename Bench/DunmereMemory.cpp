// Resident memory of the built Dunmere program as it answers signed GM
// requests: memory that grows with every answered request shows here long
// before it ends the process.
//
// Dunmere runs on the private MariaDB (a GM log database of its own) with one
// game server logged in. C client threads send signed ServerInfo requests
// (recorded in the GM log database, answered from the logged-in server list),
// 50 to a connection, until N1 and then N2 requests
// are answered. VmRSS of the program's process (/proc/<pid>/status) is read
// after a warm-up, after N1 and after N2 requests; printed as a table with the
// growth per request between N1 and N2.
//
// Run: DunmereMemory <Dunmere binary> [N1] [N2] [clients]
//   defaults: 20000, 80000 requests, 8 clients.
// The database comes from DB_HOST, DB_PORT, DB_USER and DB_PASSWORD
// (Scripts/db.sh env). Everything talks to 127.0.0.1 and every wait is
// bounded. Exit status 1 when an answer is wrong or missing.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "GMQueryTestKit.h"
#include "GMTestRequest.h"
#include "GMWireBytes.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"

namespace {

const char* const kGMLogDatabase = "dunmere_memory_gmlog";
const char* const kKey = "bench-key";
const int kStartupTimeoutMs = 15000;
const int kHttpTimeoutMs = 15000;
const int kWarmUp = 1000;
const int kServerID = 1;
const int kRequestsPerConnection = 50;

// Sends requests from `clients` threads until `count` more are done; the
// number of answers that were not the expected success. Each client keeps its
// connection for kRequestsPerConnection requests (HTTP/1.1 keep-alive), so
// that a run of 80,000 requests does not use up the loopback's ephemeral
// ports with closed connections waiting out their time.
int sendRequests(uint16_t port, const std::string& body, int clients, int count)
{
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::unique_ptr<HttpTestClient> connection;
            int used = 0;
            while (next++ < count) {
                if (!connection || used == kRequestsPerConnection) {
                    connection.reset(new HttpTestClient(port));
                    used = 0;
                }
                ++used;
                const std::string reply =
                    connection->send(request) ? replyBody(connection->readReply(kHttpTimeoutMs)) : std::string();
                if (reply.find("\"errorCode\":0") == std::string::npos) {
                    // A connection that failed is not used again.
                    connection.reset();
                    if (failures++ == 0) {
                        std::fprintf(stderr, "a wrong or missing answer: %s\n", reply.c_str());
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return failures.load();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <Dunmere binary> [N1] [N2] [clients]\n", argv[0]);
        return 2;
    }
    const std::string binary = BenchArguments::absolutePath(argv[1]);
    if (binary.empty()) {
        std::fprintf(stderr, "%s: no such program\n", argv[1]);
        return 2;
    }
    const int first = BenchArguments::positive(argc, argv, 2, 20000);
    const int second = std::max(BenchArguments::positive(argc, argv, 3, 80000), first + 1);
    const int clients = BenchArguments::positive(argc, argv, 4, 8);

    if (!PaymentTestDatabase::createFromScript(kGMLogDatabase, "gmlog")) {
        std::fprintf(stderr, "cannot create the GM log database\n");
        return 1;
    }
    const uint16_t httpPort = pickFreePort();
    const uint16_t tcpPort = pickFreePortOtherThan(httpPort);
    using GMQueryTestKit::Link;
    std::string config = GMQueryTestKit::dmrJson({Link{"game", {kServerID}}}, {Link{"log", {kServerID}}},
                                                 Link{kGMLogDatabase, {}}, httpPort, tcpPort, kKey);
    GMQueryTestKit::acceptLocalCallers(config);
    // Two GM workers, each with its own database service, as in the sample.
    const std::string one = "\"WorkerNum\": 1";
    config.replace(config.find(one), one.size(), "\"WorkerNum\": 2");
    int status = 0;
    {
        ProgramUnderTest program(binary, {{"dmr.json", config}});
        if (!program.start() || !program.waitForOutput("Startup NET service OK.", kStartupTimeoutMs)) {
            std::fprintf(stderr, "Dunmere did not start:\n%s\n", program.output().c_str());
            PaymentTestDatabase::drop(kGMLogDatabase);
            return 1;
        }
        GameServerPeer server;
        if (!server.connect(tcpPort) || !server.sendFrame(GMWireBytes::loginFrame(kServerID, "bench")) ||
            !server.receiveFrame(5000)) {
            std::fprintf(stderr, "the game server could not log in\n");
            PaymentTestDatabase::drop(kGMLogDatabase);
            return 1;
        }
        // The game server answers every heartbeat probe, else it is closed
        // 5 s after the first one.
        std::atomic<bool> stop{false};
        std::thread heartbeats([&] {
            const std::string heartBeat("\x03", 1);
            while (!stop) {
                std::optional<std::string> frame = server.receiveFrame(200);
                if (frame && *frame == heartBeat) {
                    server.sendFrame(heartBeat);
                }
            }
        });
        const std::string body = GMTestRequest::signedBody("{\"Action\":20,\"OperatorID\":1}", kKey);

        struct Row {
            int requests;
            long kib;
        };
        std::vector<Row> rows;
        int failures = sendRequests(httpPort, body, clients, kWarmUp);
        rows.push_back({kWarmUp, program.residentKiB()});
        failures += sendRequests(httpPort, body, clients, first - kWarmUp);
        rows.push_back({first, program.residentKiB()});
        failures += sendRequests(httpPort, body, clients, second - first);
        rows.push_back({second, program.residentKiB()});
        stop = true;
        heartbeats.join();

        std::printf("Dunmere resident memory, signed ServerInfo requests from %d clients\n", clients);
        std::printf("%-24s %12s\n", "requests answered", "VmRSS, KiB");
        for (const Row& row : rows) {
            std::printf("%-24d %12ld\n", row.requests, row.kib);
        }
        const double perRequest =
            static_cast<double>(rows[2].kib - rows[1].kib) * 1024.0 / static_cast<double>(second - first);
        std::printf("growth from %d to %d requests: %.1f bytes per request\n", first, second, perRequest);
        if (failures != 0) {
            std::printf("FAILED: %d answers missing or wrong\n", failures);
            status = 1;
        }
    }
    PaymentTestDatabase::drop(kGMLogDatabase);
    return status;
}
