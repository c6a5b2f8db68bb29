// Measures GM queries answered by the built Dunmere program against the
// private MariaDB, and the time of the same statements run straight through
// Engine::DB.
//
// End to end: C client threads each send signed GM requests over HTTP one
// after the other (a new connection each, as the GM tool does) and wait for
// the answer. Two kinds: a cheap single-database query (PlayerStateCheck on
// the sample game database) and a log-table query over 7 days
// (MoneyChangeLog on the sample log database, whose daily tables lack a day).
// Printed per kind and client count: requests per second, and the latency
// from sending to the whole answer (median, 99th percentile).
//
// Raw: one thread runs what the handler runs for one request (connect,
// escape the name, prepare, execute and read each statement, release), one
// request after the other. Printed: the median and 99th percentile.
//
// Run: DunmereBench <Dunmere binary> [requests per client] [workers]. The
// database comes from DB_HOST, DB_PORT, DB_USER and DB_PASSWORD
// (Scripts/db.sh env); the sample databases `game` and `log` must be loaded
// (Scripts/db.sh start does). Everything talks to 127.0.0.1 and every wait is
// bounded. Exit status 1 when an answer is wrong or missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "Database.h"
#include "GMQueryTestKit.h"
#include "GMTestRequest.h"
#include "GameServerPeer.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"

namespace {

const char* const kGMLogDatabase = "dunmere_bench_gmlog";
const char* const kKey = "bench-key";
const int kStartupTimeoutMs = 15000;
const int kHttpTimeoutMs = 15000;
const long kDaySeconds = 24 * 3600;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    double rate = 0;
    double medianMs = 0;
    double p99Ms = 0;
    int failures = 0;
};

Figures summarise(std::vector<int64_t> delays, double seconds, int failures)
{
    Figures f;
    f.failures = failures;
    if (delays.empty()) {
        return f;
    }
    std::sort(delays.begin(), delays.end());
    f.rate = static_cast<double>(delays.size()) / seconds;
    f.medianMs = static_cast<double>(delays[delays.size() / 2]) / 1e6;
    f.p99Ms = static_cast<double>(delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]) / 1e6;
    return f;
}

// One kind of request: its data text, what its answer must hold, and the
// statements its handler runs for it.
struct Query {
    const char* name;
    std::string data;
    std::string expected;
    std::vector<std::string> statements;
    const char* database;
};

std::vector<Query> queries()
{
    const long now = time(nullptr);
    const long start = now - 6 * kDaySeconds;
    Query cheap{"single-database query (PlayerStateCheck)",
                "{\"Action\":70,\"OperatorID\":1,\"Name\":\"Alice\",\"ServerID\":1}",
                "\"errorCode\":0",
                {"SELECT ForbiddenChat, ForbiddenLogin FROM Player WHERE Name = \"Alice\" AND ServerId = 1"},
                "game"};
    Query logs{"log-table query over 7 days (MoneyChangeLog)",
               "{\"Action\":57,\"OperatorID\":1,\"Name\":\"Alice\",\"ServerID\":1,\"StartTime\":" +
                   std::to_string(start) + ",\"StopTime\":" + std::to_string(now) + "}",
               "\"errorCode\":0",
               {},
               "log"};
    for (long day = 0; day < 7; ++day) {
        logs.statements.push_back(
            "SELECT LogTime, LogType, Param0, Param1, Param2, Param3, ParamDescription FROM Logs_" +
            GMQueryTestKit::daySuffix(now - day * kDaySeconds) +
            " WHERE LogType IN (11, 17) AND Name = \"Alice\" AND ServerAccountID = 1 AND LogTime "
            ">= " +
            std::to_string(start) + " AND LogTime <= " + std::to_string(now) + " ORDER BY LogTime DESC LIMIT 100");
    }
    return {cheap, logs};
}

Figures runClients(uint16_t port, const Query& query, int clients, int perClient)
{
    std::vector<std::vector<int64_t>> delays(static_cast<size_t>(clients));
    std::vector<int> failures(static_cast<size_t>(clients), 0);
    const std::string body = GMTestRequest::signedBody(query.data, kKey);
    const int64_t begin = nowNs();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int i = 0; i < perClient; ++i) {
                const int64_t sent = nowNs();
                const std::string reply = GMTestRequest::replyBody(GMTestRequest::post(port, body, kHttpTimeoutMs));
                const int64_t answered = nowNs();
                if (reply.find(query.expected) == std::string::npos) {
                    ++failures[static_cast<size_t>(c)];
                    continue;
                }
                delays[static_cast<size_t>(c)].push_back(answered - sent);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const double seconds = static_cast<double>(nowNs() - begin) / 1e9;
    std::vector<int64_t> all;
    int failed = 0;
    for (size_t c = 0; c < delays.size(); ++c) {
        all.insert(all.end(), delays[c].begin(), delays[c].end());
        failed += failures[c];
    }
    return summarise(all, seconds, failed);
}

// What the handler does for one request, straight through Engine::DB.
bool runRawOnce(const Query& query)
{
    TestDatabase::Settings s = TestDatabase::settings();
    std::unique_ptr<Engine::DB::Database, Engine::DB::Releaser> db(
        new Engine::DB::Database(s.host.c_str(), s.user.c_str(), s.password.c_str(), query.database, s.port));
    if (!db->connect()) {
        return false;
    }
    std::string escaped;
    db->escapeString("Alice", 5, escaped);
    for (const std::string& sql : query.statements) {
        std::unique_ptr<Engine::DB::Statement, Engine::DB::Releaser> statement(db->prepareStatement(sql.c_str()));
        if (!statement) {
            continue;  // a day without a table, as in the handler
        }
        std::unique_ptr<Engine::DB::ResultSet, Engine::DB::Releaser> result(statement->executeQuery());
        while (result) {
            if (result->bindResult() && result->hasResult()) {
                while (result->hasMoreRow()) {
                }
            }
            result.reset();
            result.reset(statement->hasMoreResultSet());
        }
    }
    return true;
}

Figures runRaw(const Query& query, int count)
{
    std::vector<int64_t> delays;
    int failures = 0;
    const int64_t begin = nowNs();
    for (int i = 0; i < count; ++i) {
        const int64_t start = nowNs();
        if (!runRawOnce(query)) {
            ++failures;
            continue;
        }
        delays.push_back(nowNs() - start);
    }
    return summarise(delays, static_cast<double>(nowNs() - begin) / 1e9, failures);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <Dunmere binary> [requests per client] [workers]\n", argv[0]);
        return 2;
    }
    const std::string binary = BenchArguments::absolutePath(argv[1]);
    if (binary.empty()) {
        std::fprintf(stderr, "%s: no such program\n", argv[1]);
        return 2;
    }
    const int perClient = BenchArguments::positive(argc, argv, 2, 200);
    const int workers = BenchArguments::positive(argc, argv, 3, 2);

    if (!PaymentTestDatabase::createFromScript(kGMLogDatabase, "gmlog")) {
        std::fprintf(stderr, "cannot create the GM log database\n");
        return 1;
    }
    const uint16_t httpPort = pickFreePort();
    const uint16_t tcpPort = pickFreePortOtherThan(httpPort);
    using GMQueryTestKit::Link;
    std::string config = GMQueryTestKit::dmrJson({Link{"game", {1}}}, {Link{"log", {1}}}, Link{kGMLogDatabase, {}},
                                                 httpPort, tcpPort, kKey);
    GMQueryTestKit::acceptLocalCallers(config);
    // As many GM workers as asked.
    const std::string one = "\"WorkerNum\": 1";
    config.replace(config.find(one), one.size(), "\"WorkerNum\": " + std::to_string(workers));
    int status = 0;
    {
        ProgramUnderTest program(binary, {{"dmr.json", config}});
        if (!program.start() || !program.waitForOutput("Startup NET service OK.", kStartupTimeoutMs)) {
            std::fprintf(stderr, "Dunmere did not start:\n%s\n", program.output().c_str());
            PaymentTestDatabase::drop(kGMLogDatabase);
            return 1;
        }
        std::printf("%d requests per client, %d GM workers\n", perClient, workers);
        for (const Query& query : queries()) {
            // One request first, so that connections and caches are warm.
            runClients(httpPort, query, 1, 1);
            for (int clients : {1, 16}) {
                const Figures f = runClients(httpPort, query, clients, perClient);
                std::printf("%-48s %2d clients: %7.1f requests/s, median %7.2f ms, p99 %7.2f ms\n", query.name, clients,
                            f.rate, f.medianMs, f.p99Ms);
                if (f.failures != 0) {
                    std::printf("  FAILED: %d answers missing or wrong\n", f.failures);
                    status = 1;
                }
            }
            const Figures raw = runRaw(query, perClient);
            std::printf("%-48s straight through Engine::DB: median %7.2f ms, p99 %7.2f ms\n", query.name, raw.medianMs,
                        raw.p99Ms);
            if (raw.failures != 0) {
                std::printf("  FAILED: %d raw runs could not connect\n", raw.failures);
                status = 1;
            }
            std::fflush(stdout);
        }
    }
    PaymentTestDatabase::drop(kGMLogDatabase);
    return status;
}
