// Measures the payment road of the built Corvex program against the private
// MariaDB, and the database's own rate for the same stored-procedure calls.
//
// End to end: one game-server peer logs in and acknowledges every payment
// delivered to it; C client threads fire N signed channel notifications over
// HTTP, each for an order serial made beforehand. A payment counts once the
// notification was answered, delivered, acknowledged and recorded (its
// `unhandled` row is Finished = 1). Printed: payments per second, and the
// delay from sending the notification to its answer and to its delivery
// (median, 99th percentile).
//
// Raw, three references, each on a fresh database of its own with the same N
// orders, calling saveUnhandledResult then saveIAPPurchase for every payment
// over as many connections as Corvex has workers:
// - mariadb-slap, the server's own plain-text load client: one round trip per
//   call. The payment number comes from a sequence on the server, so the
//   client sends the same two statement texts over and over. Run twice: on a
//   plain link, and with --compress on the compressed protocol every link of
//   Corvex speaks.
// - Engine::DB: threads, each on its own connection, each call prepared,
//   bound, read to its last result and closed (a round trip more per call
//   than the workers make, which keep their statements).
// Printed: payments (pairs of calls) per second and the ratio of Corvex to
// each.
//
// Every run checks its rows afterwards: each payment stored exactly once and
// recorded as delivered, each order paid.
//
// Run: CorvexBench <Corvex binary> [N] [C] [W] [rounds]. The measurements
// alternate for the given rounds (default 3) and their medians are compared.
// The database comes from DB_HOST, DB_PORT, DB_USER and DB_PASSWORD
// (Scripts/db.sh env). Everything talks to 127.0.0.1 and every wait is
// bounded. Exit status 1 when a payment was lost, doubled, refused or not
// recorded in time.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "ChannelSigning.h"
#include "Database.h"
#include "GameServerPeer.h"
#include "HttpTestClient.h"
#include "PaymentTestDatabase.h"
#include "ProgramUnderTest.h"
#include "TestDatabase.h"
#include "WireBytes.h"

namespace {

using WireBytes::ackFrame;
using WireBytes::int32At;
using WireBytes::loginFrame;

const char* const kCorvexDatabase = "corvex_bench";
const char* const kRawDatabase = "corvex_bench_raw";
const char* const kSlapDatabase = "corvex_bench_slap";
const char* const kSlapProgram = "mariadb-slap";
const char* const kOppoKey = "bench-oppo-key";
const char* const kCallback = "/oppo";
const char* const kProduct = "gold_60";
const char* const kAmount = "6";
const char* const kTimestamp = "1700000000";
const char* const kSuccessText = "{\"result\":\"0\",\"result_desc\":\"ok\"}";
const int kPayType = 25;
const int kServerID = 3;
const int kProductPrice = 600;

// The statements the payment workers run, with the same parameter order.
const char* const kSaveUnhandledResult = "call saveUnhandledResult(?, ?, ?, ?, ?, ?, ?);";
const char* const kSaveIAPPurchase = "call saveIAPPurchase(?, ?, ?, ?, ?, ?, ?);";

// Bounds of the whole run, so that it always stops by itself.
const int kStartupTimeoutMs = 15000;
const int kHttpTimeoutMs = 15000;
const int64_t kRunTimeoutMs = 180000;
const int kPollMs = 5;
const int64_t kStallMs = 5000;
const int kMaxNotificationTries = 5;
// How the server's deadlock error reads in the program's output.
const char* const kDeadlockText = "Deadlock found";

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string orderSerial(int i)
{
    return "bench" + std::to_string(i);
}

std::string account(int i)
{
    return "acc" + std::to_string(i);
}

// Fills `orders` with the N order serials the payments refer to: each its own
// player, as many players buy at once in a live game.
bool createOrders(const char* database, int count)
{
    TestDatabase::RawSession session(database);
    if (!session.ok()) {
        return false;
    }
    const int batch = 500;
    for (int first = 0; first < count; first += batch) {
        std::string sql =
            "INSERT INTO `orders` (`CooOrderSerial`, `ServerID`, `Account`, `Name`, `ProductID`, `PayType`) VALUES ";
        for (int i = first; i < std::min(count, first + batch); ++i) {
            sql += (i == first ? "('" : ",('") + orderSerial(i) + "'," + std::to_string(kServerID) + ",'" + account(i) +
                   "','role','" + kProduct + "'," + std::to_string(kPayType) + ")";
        }
        if (!session.run(sql)) {
            return false;
        }
    }
    return true;
}

std::string configText(uint16_t httpPort, uint16_t tcpPort, int workers)
{
    TestDatabase::Settings db = TestDatabase::settings();
    return std::string("{\n  \"ServerConfig\": {\"MaxClients\": 10, \"ServicePort\": ") + std::to_string(tcpPort) +
           ", \"KickClientKey\": \"bench-kick-key\", \"Http\": {\"Hostport\": " + std::to_string(httpPort) +
           ", \"GenOrderSerialUrl\": \"/GenOrderSerial\"}, \"Database\": {\"Hostname\": \"" + db.host +
           "\", \"Hostport\": " + std::to_string(db.port) + ", \"Username\": \"" + db.user + "\", \"Password\": \"" +
           db.password + "\", \"Database\": \"" + kCorvexDatabase + "\"}},\n" +
           "  \"Handlers\": {\"PT_Oppo\": {\"Callback\": \"" + kCallback +
           "\", \"WorkerNum\": " + std::to_string(workers) +
           ", \"OrderSerialFunction\": \"genOrderSerial\", \"SecurityKey\": \"" + kOppoKey +
           "\", \"Products\": [{\"ProductID\": \"" + kProduct + "\", \"Price\": " + std::to_string(kProductPrice) +
           "}]}}\n}\n";
}

// A correctly signed notification of the shared callback protocol for order i.
std::string notification(int i)
{
    std::map<std::string, std::string> p = {{"amount", kAmount},
                                            {"cp", "cp01"},
                                            {"extend", kProduct},
                                            {"game_orderno", orderSerial(i)},
                                            {"product_id", "x"},
                                            {"product_num", "1"},
                                            {"result", "0"},
                                            {"serial_number", "SN-" + std::to_string(i)},
                                            {"server", std::to_string(kServerID)},
                                            {"timestamp", kTimestamp}};
    const std::string signing = ChannelSigning::commonCallbackSigning(p);
    return std::string("GET ") + kCallback + "?" + signing +
           "&sign=" + ChannelSigning::commonCallbackSignature(p, kOppoKey) + " HTTP/1.0\r\n\r\n";
}

struct Percentiles {
    double medianMs = 0;
    double p99Ms = 0;
};

// Of the delays end[i] - start[i] for every i where both are known.
Percentiles percentiles(const std::vector<std::atomic<int64_t>>& start, const std::vector<std::atomic<int64_t>>& end)
{
    std::vector<int64_t> delays;
    for (size_t i = 0; i < start.size(); ++i) {
        if (start[i] != 0 && end[i] != 0) {
            delays.push_back(end[i] - start[i]);
        }
    }
    Percentiles p;
    if (delays.empty()) {
        return p;
    }
    std::sort(delays.begin(), delays.end());
    p.medianMs = static_cast<double>(delays[delays.size() / 2]) / 1e6;
    p.p99Ms = static_cast<double>(delays[std::min(delays.size() - 1, delays.size() * 99 / 100)]) / 1e6;
    return p;
}

struct EndToEnd {
    bool ok = false;
    double seconds = 0;
    Percentiles answer;
    Percentiles delivery;
    int recorded = 0;       // payments recorded as delivered
    int resent = 0;         // notifications refused and sent again
    int deadlockLines = 0;  // deadlock errors Corvex logged
};

// The game server: acknowledges every CX2COrderPurchased it decodes, and notes
// when each order's payment arrived.
void runPeer(GameServerPeer& peer, std::vector<std::atomic<int64_t>>& delivered, std::atomic<int>& deliveredCount,
             std::atomic<int>& faults, const std::atomic<bool>& stop)
{
    const int count = static_cast<int>(delivered.size());
    while (!stop && deliveredCount < count) {
        std::optional<std::string> frame = peer.receiveFrame(200);
        if (!frame) {
            if (peer.isClosed(0)) {
                std::fprintf(stderr, "the game-server connection was closed\n");
                ++faults;
                return;
            }
            continue;
        }
        const int64_t at = nowNs();
        const std::string& m = *frame;
        if (m.size() < 147 || m[0] != 2) {
            std::fprintf(stderr, "unexpected frame of %zu bytes, kind %d\n", m.size(), m.empty() ? -1 : m[0]);
            ++faults;
            continue;
        }
        const int32_t productLength = int32At(m, 131), serialLength = int32At(m, 135),
                      transactionLength = int32At(m, 139), money = int32At(m, 143);
        if (productLength < 0 || serialLength < 0 || transactionLength < 0 ||
            m.size() != 147u + productLength + serialLength + transactionLength) {
            std::fprintf(stderr, "a payment frame of %zu bytes does not add up\n", m.size());
            ++faults;
            continue;
        }
        const std::string serial = m.substr(147, serialLength);
        const std::string transactionID = m.substr(147 + serialLength, transactionLength);
        const int index = serial.compare(0, 5, "bench") == 0 ? std::atoi(serial.c_str() + 5) : -1;
        if (m[1] != 1 || money != kProductPrice || index < 0 || index >= count || serial != orderSerial(index)) {
            std::fprintf(stderr, "unexpected payment: result %d, money %d, serial %s\n", m[1], money, serial.c_str());
            ++faults;
            continue;
        }
        int64_t none = 0;
        if (delivered[index].compare_exchange_strong(none, at)) {
            ++deliveredCount;
        } else {
            std::fprintf(stderr, "payment for %s delivered twice\n", serial.c_str());
            ++faults;
        }
        if (!peer.sendFrame(ackFrame(m[2], 1, transactionID))) {
            std::fprintf(stderr, "acknowledgement not sent\n");
            ++faults;
        }
    }
}

int countFinished(TestDatabase::RawSession& session)
{
    auto rows = session.query("SELECT COUNT(*) FROM `unhandled` WHERE `Finished` = 1");
    return rows.size() == 1 ? std::atoi(rows[0][0].c_str()) : -1;
}

struct Rows {
    int stored = -1;          // rows of `unhandled`
    int delivered = -1;       // of them, recorded as delivered (Finished = 1)
    int distinctOrders = -1;  // order serials among them
    int paidOrders = -1;      // orders marked paid
};

Rows readRows(const char* database)
{
    Rows rows;
    TestDatabase::RawSession session(database);
    auto stored = session.query("SELECT COUNT(*), COALESCE(SUM(`Finished` = 1), 0), COUNT(DISTINCT `OrderSerial`) "
                                "FROM `unhandled`");
    auto paid = session.query("SELECT COUNT(*) FROM `orders` WHERE `Finished` = 1");
    if (stored.size() == 1 && stored[0].size() == 3 && paid.size() == 1) {
        rows.stored = std::atoi(stored[0][0].c_str());
        rows.delivered = std::atoi(stored[0][1].c_str());
        rows.distinctOrders = std::atoi(stored[0][2].c_str());
        rows.paidOrders = std::atoi(paid[0][0].c_str());
    }
    return rows;
}

// Every payment stored once and recorded as delivered, every order paid;
// otherwise says what is wrong.
bool rowsAreRight(const char* run, const Rows& rows, int count)
{
    if (rows.stored == count && rows.delivered == count && rows.distinctOrders == count && rows.paidOrders == count) {
        return true;
    }
    std::printf("%s: WRONG ROWS for %d payments: %d stored (%d orders), %d recorded as delivered, %d orders paid\n",
                run, count, rows.stored, rows.distinctOrders, rows.delivered, rows.paidOrders);
    return false;
}

EndToEnd runCorvex(const std::string& binary, int count, int clients, int workers)
{
    EndToEnd outcome;
    if (!PaymentTestDatabase::create(kCorvexDatabase) || !createOrders(kCorvexDatabase, count)) {
        return outcome;
    }

    const uint16_t httpPort = pickFreePort();
    const uint16_t tcpPort = pickFreePortOtherThan(httpPort);
    ProgramUnderTest program(binary, {{"cx.json", configText(httpPort, tcpPort, workers)}});
    if (!program.start() || !program.waitForOutput("Startup ok.", kStartupTimeoutMs)) {
        std::fprintf(stderr, "Corvex did not start:\n%s\n", program.output().c_str());
        return outcome;
    }

    GameServerPeer peer;
    std::optional<std::string> login;
    if (peer.connect(tcpPort) && peer.sendFrame(loginFrame(kServerID))) {
        login = peer.receiveFrame(5000);
    }
    if (!login || login->size() < 5 || (*login)[0] != 1 || int32At(*login, 1) != 1) {
        std::fprintf(stderr, "the game server could not log in\n");
        return outcome;
    }

    // Made before the clock starts: signing is the channel's work, not ours.
    std::vector<std::string> requests;
    requests.reserve(count);
    for (int i = 0; i < count; ++i) {
        requests.push_back(notification(i));
    }

    std::vector<std::atomic<int64_t>> sent(count), answered(count), delivered(count);
    for (int i = 0; i < count; ++i) {
        sent[i] = answered[i] = delivered[i] = 0;
    }
    std::atomic<int> next{0}, deliveredCount{0}, faults{0};
    std::atomic<bool> stop{false};

    const int64_t start = nowNs();
    std::thread peerThread([&] { runPeer(peer, delivered, deliveredCount, faults, stop); });
    std::vector<std::thread> senders;
    std::atomic<int> resent{0};
    for (int c = 0; c < clients; ++c) {
        senders.emplace_back([&] {
            for (int i = next++; i < count && !stop; i = next++) {
                sent[i] = nowNs();
                // A refused notification is sent again, as the channel would.
                for (int tries = 1; !stop; ++tries) {
                    const std::string reply = HttpTestClient::exchange(httpPort, requests[i], kHttpTimeoutMs);
                    const size_t body = reply.find("\r\n\r\n");
                    if (body != std::string::npos && reply.compare(body + 4, std::string::npos, kSuccessText) == 0) {
                        answered[i] = nowNs();
                        break;
                    }
                    if (tries == kMaxNotificationTries) {
                        std::fprintf(stderr, "notification %d refused %d times: %s\n", i, tries,
                                     reply.substr(0, 200).c_str());
                        ++faults;
                        break;
                    }
                    ++resent;
                }
            }
        });
    }

    // Done when every payment is recorded as delivered, on time-out, or when
    // every payment was delivered and acknowledged but the records stopped
    // growing (an acknowledgement that was never recorded).
    int finished = 0;
    int64_t end = 0;
    {
        TestDatabase::RawSession session(kCorvexDatabase);
        const int64_t deadline = start + kRunTimeoutMs * 1000000;
        int64_t lastGrowth = nowNs();
        while (session.ok() && nowNs() < deadline && faults == 0) {
            const int now = countFinished(session);
            if (now >= count) {
                finished = now;
                break;
            }
            if (now != finished) {
                finished = now;
                lastGrowth = nowNs();
            } else if (deliveredCount == count && nowNs() - lastGrowth > kStallMs * 1000000) {
                // Timed to the last record: the wait for a record that never
                // comes is no part of the rate.
                end = lastGrowth;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        if (end == 0) {
            end = nowNs();
        }
    }
    stop = true;
    for (std::thread& t : senders) {
        t.join();
    }
    peerThread.join();

    const std::string output = program.output();
    for (size_t at = output.find(kDeadlockText); at != std::string::npos; at = output.find(kDeadlockText, at + 1)) {
        ++outcome.deadlockLines;
    }
    outcome.resent = resent;
    outcome.seconds = static_cast<double>(end - start) / 1e9;
    outcome.answer = percentiles(sent, answered);
    outcome.delivery = percentiles(sent, delivered);
    outcome.recorded = finished;
    // A payment stored twice, or a notification answered as stored that
    // left no row, fails the run; a delivery never recorded is counted.
    const Rows rows = readRows(kCorvexDatabase);
    const bool storedOnce = rows.stored == count && rows.distinctOrders == count && rows.paidOrders == count;
    if (!storedOnce) {
        rowsAreRight("Corvex", rows, count);
    }
    outcome.ok = deliveredCount == count && faults == 0 && storedOnce;
    if (!outcome.ok) {
        std::fprintf(stderr, "end to end: %d of %d recorded, %d delivered, %d faults\n", finished, count,
                     deliveredCount.load(), faults.load());
    }
    return outcome;
}

enum CallStatus { CS_Ok, CS_Deadlock, CS_Failed };

// The server's number for a transaction chosen as a deadlock victim and
// rolled back: the call may be made again.
const Engine::UInt32 kDeadlockErrorNumber = 1213;
const int kMaxCallTries = 20;

// One stored-procedure call through Engine::DB: prepared for this call,
// parameters bound in order, first result read row by row, later results
// drained, statement released.
template <typename Bind, typename Row>
CallStatus callProcedure(Engine::DB::Database& db, const char* sql, Bind bind, Row onRow)
{
    TestDatabase::StatementPtr statement(db.prepareStatement(sql));
    if (!statement) {
        return CS_Failed;
    }
    bind(*statement);
    Engine::DB::ResultSet* resultSet = statement->executeQuery();
    if (resultSet == nullptr) {
        if (statement->getErrNo() == kDeadlockErrorNumber) {
            return CS_Deadlock;
        }
        std::fprintf(stderr, "%s\n", statement->getError());
        return CS_Failed;
    }
    bool first = true, ok = true;
    while (resultSet != nullptr) {
        const bool bound = resultSet->bindResult();
        if (first) {
            ok = bound && resultSet->hasResult();
            if (ok) {
                do {
                    ok = onRow(*resultSet) && ok;
                } while (resultSet->hasMoreRow());
            }
            first = false;
        }
        resultSet->release();
        resultSet = statement->hasMoreResultSet();
    }
    return ok ? CS_Ok : CS_Failed;
}

// Makes a call again while the server picks it as a deadlock victim (it
// rolled the call back whole), counting those.
template <typename Call>
bool callWithRetry(Call call, std::atomic<int>& deadlocks)
{
    for (int tries = 0; tries < kMaxCallTries; ++tries) {
        const CallStatus status = call();
        if (status != CS_Deadlock) {
            return status == CS_Ok;
        }
        ++deadlocks;
    }
    return false;
}

struct Raw {
    double rate = -1;
    int deadlocks = 0;
};

// The raw rate: threads with a connection each, every thread taking the next
// payment, storing it and then recording its delivery. A call rolled back as a
// deadlock victim is made again, as a careful client would.
Raw runRaw(int count, int connections)
{
    Raw outcome;
    if (!PaymentTestDatabase::create(kRawDatabase) || !createOrders(kRawDatabase, count)) {
        return outcome;
    }
    std::vector<TestDatabase::DatabasePtr> links;
    for (int c = 0; c < connections; ++c) {
        links.push_back(TestDatabase::connect(kRawDatabase));
        if (!links.back()) {
            return outcome;
        }
    }
    std::atomic<int> next{0}, faults{0}, deadlocks{0};
    const Engine::Int32 purchaseDate = static_cast<Engine::Int32>(time(nullptr));

    const int64_t start = nowNs();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        Engine::DB::Database* db = links[c].get();
        threads.emplace_back([&, db] {
            char text[128];
            for (int i = next++; i < count && faults == 0; i = next++) {
                const std::string serial = orderSerial(i);
                const std::string transactionID = std::string(kTimestamp) + ":" + serial + ":SN-" + std::to_string(i) +
                                                  ":" + std::to_string(kProductPrice);
                Engine::Int32 serverID = 0;
                std::string acc, name, product;
                auto store = [&] {
                    return callProcedure(
                        *db, kSaveUnhandledResult,
                        [&](Engine::DB::Statement& s) {
                            s.addParamString(kProduct);
                            s.addParamString(serial.c_str());
                            s.addParamString(transactionID.c_str());
                            s.addParamInteger(purchaseDate);
                            s.addParamInteger(1);
                            s.addParamInteger(kProductPrice);
                            s.addParamInteger(kPayType);
                        },
                        [&](Engine::DB::ResultSet& row) {
                            if (row.getInteger(0, 0) != 1) {
                                return false;
                            }
                            serverID = row.getInteger(1, 0);
                            text[0] = '\0';
                            row.getString(2, text, sizeof(text));
                            acc = text;
                            text[0] = '\0';
                            row.getString(3, text, sizeof(text));
                            name = text;
                            text[0] = '\0';
                            row.getString(4, text, sizeof(text));
                            product = text;
                            return true;
                        });
                };
                auto record = [&] {
                    return callProcedure(
                        *db, kSaveIAPPurchase,
                        [&](Engine::DB::Statement& s) {
                            s.addParamInteger(serverID);
                            s.addParamString(acc.c_str());
                            s.addParamString(name.c_str());
                            s.addParamString(product.c_str());
                            s.addParamString(transactionID.c_str());
                            s.addParamInteger(purchaseDate);
                            s.addParamString(serial.c_str());
                        },
                        [](Engine::DB::ResultSet& row) { return row.getInteger(0, 0) == 1; });
                };
                if (!callWithRetry(store, deadlocks) || !callWithRetry(record, deadlocks)) {
                    std::fprintf(stderr, "raw payment %d failed\n", i);
                    ++faults;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const int64_t end = nowNs();
    outcome.deadlocks = deadlocks;
    if (faults != 0) {
        return outcome;
    }

    if (!rowsAreRight("Engine::DB", readRows(kRawDatabase), count)) {
        return outcome;
    }
    outcome.rate = count / (static_cast<double>(end - start) / 1e9);
    return outcome;
}

// Runs a program found on PATH with `args` (the program's name first) and
// MYSQL_PWD in its environment, so the password stays off its command line.
// Its standard output, or nothing when it could not start, failed, or was
// still running at the deadline (it is then killed).
std::optional<std::string> runProgram(const std::vector<std::string>& args, const std::string& password,
                                      int64_t timeoutMs)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "MYSQL_PWD=", 10) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back("MYSQL_PWD=" + password);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        std::fprintf(stderr, "%s could not be started: %s\n", argv[0], std::strerror(spawned));
        return std::nullopt;
    }

    std::string output;
    const int64_t deadline = nowNs() + timeoutMs * 1000000;
    bool timedOut = false;
    for (;;) {
        const int64_t left = (deadline - nowNs()) / 1000000;
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd readable = {out[0], POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(std::min<int64_t>(left, 1000))) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    if (timedOut) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s:\n%s\n", argv[0], timedOut ? "timed out" : "failed", output.c_str());
        return std::nullopt;
    }
    return output;
}

// The plain-text reference: mariadb-slap sends the same two calls per payment
// over `connections` connections, one round trip per call. Each connection
// takes the next payment number from a sequence, so the statement texts never
// change and no two connections pay the same order. `compressed` makes it
// speak the compressed protocol, as every Engine::DB link does: the plain
// link is the rate of the database itself, the compressed one what is left
// of it once the protocol Corvex must speak has taken its share.
double runSlap(int count, int connections, bool compressed)
{
    if (!PaymentTestDatabase::create(kSlapDatabase) || !createOrders(kSlapDatabase, count)) {
        return -1;
    }
    {
        TestDatabase::RawSession session(kSlapDatabase);
        if (!session.run("CREATE SEQUENCE `payment_number` START WITH 0 MINVALUE 0 INCREMENT BY 1 CACHE 1000")) {
            return -1;
        }
    }
    const std::string purchaseDate = std::to_string(time(nullptr));
    const std::string serial = "CONCAT('bench', @i)";
    const std::string transactionID =
        std::string("CONCAT('") + kTimestamp + ":bench', @i, ':SN-', @i, ':" + std::to_string(kProductPrice) + "')";
    const std::string calls =
        std::string("CALL saveUnhandledResult('") + kProduct + "', CONCAT('bench', @i := NEXT VALUE FOR " +
        "`payment_number`), " + transactionID + ", " + purchaseDate + ", 1, " + std::to_string(kProductPrice) + ", " +
        std::to_string(kPayType) + ");" + "CALL saveIAPPurchase(" + std::to_string(kServerID) +
        ", CONCAT('acc', @i), 'role', '" + kProduct + "', " + transactionID + ", " + purchaseDate + ", " + serial + ")";

    const TestDatabase::Settings db = TestDatabase::settings();
    std::vector<std::string> arguments = {kSlapProgram,        "--no-defaults",
                                          "--host=" + db.host, "--port=" + std::to_string(db.port),
                                          "--user=" + db.user, std::string("--create-schema=") + kSlapDatabase,
                                          "--no-drop",         "--delimiter=;",
                                          "--query=" + calls,  "--concurrency=" + std::to_string(connections),
                                          "--iterations=1",    "--number-of-queries=" + std::to_string(2 * count)};
    if (compressed) {
        arguments.push_back("--compress");
    }
    const std::optional<std::string> output = runProgram(arguments, db.password, kRunTimeoutMs);
    if (!output) {
        return -1;
    }
    const char* const label = "Average number of seconds to run all queries:";
    const size_t at = output->find(label);
    const double seconds = at == std::string::npos ? 0 : std::atof(output->c_str() + at + std::strlen(label));
    if (seconds <= 0) {
        std::fprintf(stderr, "%s gave no run time:\n%s\n", kSlapProgram, output->c_str());
        return -1;
    }
    if (!rowsAreRight("mariadb-slap", readRows(kSlapDatabase), count)) {
        return -1;
    }
    return count / seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <Corvex binary> [notifications] [http clients] [workers] [rounds]\n", argv[0]);
        return 2;
    }
    const std::string binary = BenchArguments::absolutePath(argv[1]);
    if (binary.empty()) {
        std::fprintf(stderr, "%s: no such program\n", argv[1]);
        return 2;
    }
    const int count = BenchArguments::positive(argc, argv, 2, 5000);
    const int clients = BenchArguments::positive(argc, argv, 3, 8);
    const int workers = BenchArguments::positive(argc, argv, 4, 2);
    const int rounds = BenchArguments::positive(argc, argv, 5, 3);

    std::printf("%d payments, %d HTTP clients, %d workers and raw connections, %d rounds\n", count, clients, workers,
                rounds);
    // Every measurement shares the disk's commit rate with whatever else the
    // machine does, so they alternate, and the medians are compared.
    std::vector<double> corvexRates, slapRates, slapCompressedRates, rawRates, deliveryMedians, deliveryP99s;
    int unrecorded = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::fflush(stdout);
        const EndToEnd corvex = runCorvex(binary, count, clients, workers);
        PaymentTestDatabase::drop(kCorvexDatabase);
        if (corvex.resent != 0 || corvex.deadlockLines != 0) {
            std::printf("round %d: Corvex logged %d deadlock errors; %d notifications were refused and sent again\n",
                        round, corvex.deadlockLines, corvex.resent);
        }
        if (!corvex.ok) {
            return 1;
        }
        if (corvex.recorded != count) {
            std::printf("round %d: LOST: %d payments delivered and acknowledged were never recorded as delivered "
                        "(still Finished = 0, so they would be delivered again)\n",
                        round, count - corvex.recorded);
            unrecorded += count - corvex.recorded;
        }
        const double slapRate = runSlap(count, workers, false);
        PaymentTestDatabase::drop(kSlapDatabase);
        const double slapCompressedRate = runSlap(count, workers, true);
        PaymentTestDatabase::drop(kSlapDatabase);
        if (slapRate <= 0 || slapCompressedRate <= 0) {
            return 1;
        }
        const Raw raw = runRaw(count, workers);
        PaymentTestDatabase::drop(kRawDatabase);
        if (raw.rate <= 0) {
            return 1;
        }
        const double rawRate = raw.rate;
        if (raw.deadlocks != 0) {
            std::printf("round %d: raw calls rolled back as deadlock victims and made again: %d\n", round,
                        raw.deadlocks);
        }
        const double corvexRate = corvex.recorded / corvex.seconds;
        corvexRates.push_back(corvexRate);
        slapRates.push_back(slapRate);
        slapCompressedRates.push_back(slapCompressedRate);
        rawRates.push_back(rawRate);
        deliveryMedians.push_back(corvex.delivery.medianMs);
        deliveryP99s.push_back(corvex.delivery.p99Ms);
        std::printf("round %d: Corvex %6.0f payments/s (answered: median %.2f ms, p99 %.2f ms; delivered: median "
                    "%.2f ms, p99 %.2f ms); mariadb-slap %6.0f/s, ratio %.2f; compressed %6.0f/s, ratio %.2f; "
                    "Engine::DB %6.0f/s, ratio %.2f\n",
                    round, corvexRate, corvex.answer.medianMs, corvex.answer.p99Ms, corvex.delivery.medianMs,
                    corvex.delivery.p99Ms, slapRate, corvexRate / slapRate, slapCompressedRate,
                    corvexRate / slapCompressedRate, rawRate, corvexRate / rawRate);
    }
    const double corvexRate = median(corvexRates), slapRate = median(slapRates),
                 slapCompressedRate = median(slapCompressedRates), rawRate = median(rawRates);
    std::printf("Corvex end to end:       %7.0f payments/s (median of rounds)\n", corvexRate);
    std::printf("notification to delivery: median %.2f ms, p99 %.2f ms (medians of rounds)\n", median(deliveryMedians),
                median(deliveryP99s));
    std::printf("raw, mariadb-slap:       %7.0f payments/s over %d connections, plain text (median of rounds)\n",
                slapRate, workers);
    std::printf("raw, mariadb-slap --compress: %7.0f payments/s, the protocol of Corvex's links (median of rounds)\n",
                slapCompressedRate);
    std::printf("raw, Engine::DB:         %7.0f payments/s over %d connections, prepared (median of rounds)\n", rawRate,
                workers);
    std::printf("ratio Corvex / mariadb-slap: %.2f (goal 0.90)\n", corvexRate / slapRate);
    std::printf("ratio Corvex / mariadb-slap --compress: %.2f\n", corvexRate / slapCompressedRate);
    std::printf("ratio Corvex / Engine::DB:   %.2f\n", corvexRate / rawRate);
    if (unrecorded != 0) {
        std::printf("FAILED: %d acknowledged payments were never recorded as delivered\n", unrecorded);
        return 1;
    }
    return 0;
}
