// Proof under load that the payment road neither loses nor doubles a payment
// while its database crashes and its game servers drop their links.
//
// The built Corvex runs on the private MariaDB with three channel families:
// the shared callback protocol (Oppo, double MD5), CMGE's iOS channel (MD5 over
// its sorted parameters) and Mi (HMAC-SHA1). Two game servers log in; every
// order belongs to one of them. Concurrent channel clients send N signed
// notifications: one per order, and a tenth more as repeats (the same bytes
// again, re-signed with a new timestamp and so a new transaction ID, or a
// status that is not paid), plus orders whose only notification is unpaid.
// A notification that is refused is sent again with a growing pause, as real
// channels do, long enough to outlast a database restart.
//
// During the run the database is SIGKILLed and restarted twice (once for
// longer than Corvex holds a notification), and each game server stops
// acknowledging for a second, closes its link and logs in again (one of them
// while the database is down). After a reconnect, and again at the end while
// payments wait, each game server asks for its players' payments not yet
// delivered (as it does when players log in). Otherwise every game server
// acknowledges each payment it decodes.
//
// At the end the database is checked against what the channels were told and
// what the game servers received: every order told "success" for a paid
// notification is stored once, recorded as delivered, and was received by its
// game server; an order that was only ever unpaid is neither stored nor
// delivered; no order is stored twice. A payment received again on a new link
// is counted as redelivered after reconnect, unless its acknowledgement had
// been recorded before that link was closed (then it is doubled), and a payment
// received twice on one link is doubled. The counts are printed; exit status 1
// on any mismatch.
//
// Run: PaymentSoak <Corvex binary> <db.sh> [N] [clients] [workers] [corvex log]
// The database comes from DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and DB_DIR
// (Scripts/db.sh env); db.sh kills and restarts that server. Everything talks
// to 127.0.0.1 and every wait is bounded.
#include <fcntl.h>
#include <mysql.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchArguments.h"
#include "ChannelSigning.h"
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
using WireBytes::unfinishedFrame;
using WireBytes::untilZero;

typedef std::map<std::string, std::string> Params;

const char* const kDatabase = "corvex_soak";
const char* const kProduct = "gold_60";
const char* const kRoleName = "role";
const int kServerIDs[] = {11, 12};
const int kServerCount = 2;

// Bounds, so that the soak always ends by itself.
const int kStartupTimeoutMs = 15000;
const int kHttpTimeoutMs = 25000;
const int kMaxTries = 12;
const int kMaxBackoffMs = 4000;
const int64_t kRunTimeoutMs = 300000;
const int64_t kSettleTimeoutMs = 90000;
const int64_t kQuietBeforeSweepMs = 5000;
const int kMaxEndSweeps = 3;
const int kLoginTimeoutMs = 30000;
const int kSnapshotTimeoutMs = 60000;
const int kSilentBeforeCloseMs = 1000;
// Corvex holds a notification up to 10 s for its database before refusing it.
const int kShortOutageMs = 1500;
const int kLongOutageMs = 12000;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepMs(int64_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The channel families, as cx.json configures them and as each signs.
enum Family { F_Common, F_Cmge, F_Mi, F_Count };

struct FamilyInfo {
    const char* handler;
    const char* callback;
    int payType;
    const char* keySetting;
    const char* key;
    const char* extraSettings;
    const char* successText;
    int money;  // what one payment of the product credits
};

const FamilyInfo kFamilies[F_Count] = {
    {"PT_Oppo", "/oppo", 25, "SecurityKey", "soak-oppo-key", "", "{\"result\":\"0\",\"result_desc\":\"ok\"}", 600},
    {"PT_CMGEIOS", "/cmge", 35, "AppKey", "soak-cmge-key", "", "success", 6},
    {"PT_Mi", "/mi", 23, "SecretKey", "soak-mi-key", "\"AppId\": \"2882303761517\", ", "{\"errcode\":200}", 600},
};
const char* const kMiAppId = "2882303761517";

// What a notification is in the run.
enum Kind {
    K_Paid,          // the first, paid notification of an order
    K_SameBytes,     // that notification sent again byte for byte
    K_Resigned,      // paid again, re-signed with a new timestamp
    K_UnpaidRepeat,  // a status that is not paid, for a paid order
    K_UnpaidOnly,    // the only notification of an order never paid
};

bool isPaid(Kind kind)
{
    return kind == K_Paid || kind == K_SameBytes || kind == K_Resigned;
}

struct Order {
    Family family;
    int serverID;
    std::string serial;
    std::string account;
    bool paid;  // some notification of it says paid
};

struct Job {
    int order;
    Kind kind;
    std::string request;
};

std::string orderSerial(int i)
{
    return "soak" + std::to_string(i);
}

int orderIndex(const std::string& serial, int count)
{
    if (serial.compare(0, 4, "soak") != 0 || serial.size() < 5) {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(serial.c_str() + 4, &end, 10);
    if (*end != '\0' || value < 0 || value >= count || serial != orderSerial(static_cast<int>(value))) {
        return -1;
    }
    return static_cast<int>(value);
}

std::string queryOf(const Params& params)
{
    std::string query;
    for (const auto& p : params) {
        query += (query.empty() ? "" : "&") + WireBytes::urlEncode(p.first) + "=" + WireBytes::urlEncode(p.second);
    }
    return query;
}

// A signed notification for order i. `stamp` is the channel's timestamp: a
// re-signed retry carries a new one, which changes its transaction ID.
std::string notification(const Order& order, int i, bool paid, int stamp)
{
    const FamilyInfo& f = kFamilies[order.family];
    const std::string time = std::to_string(1700000000 + stamp);
    Params p;
    switch (order.family) {
    case F_Common:
        p = {{"amount", "6"},
             {"cp", "cp01"},
             {"extend", kProduct},
             {"game_orderno", order.serial},
             {"product_id", "x"},
             {"product_num", "1"},
             {"result", paid ? "0" : "1"},
             {"serial_number", "SN-" + std::to_string(i)},
             {"server", std::to_string(order.serverID)},
             {"timestamp", time}};
        p["sign"] = ChannelSigning::commonCallbackSignature(p, f.key);
        break;
    case F_Cmge:
        p = {{"amount", "6"},
             {"callBackInfo", std::string(kProduct) + ":" + order.serial},
             {"openId", "o" + std::to_string(i)},
             {"orderId", "CM-" + std::to_string(i)},
             {"orderStatus", paid ? "SUCCESS" : "FAILED"},
             {"payTime", time}};
        p["sign"] = WireBytes::md5Hex(ChannelSigning::cmgeSigning(p, f.key));
        break;
    case F_Mi:
    default:
        p = {{"appId", kMiAppId},
             {"cpOrderId", order.serial},
             {"cpUserInfo", "info"},
             {"orderId", "MI-" + std::to_string(i)},
             {"orderStatus", paid ? "TRADE_SUCCESS" : "WAIT_BUYER_PAY"},
             {"payFee", "600"},
             {"payTime", time},
             {"productCode", kProduct},
             {"productCount", "1"},
             {"productName", kProduct},
             {"uid", "u" + std::to_string(i)}};
        p["signature"] = WireBytes::hmacSha1Hex(ChannelSigning::miSigning(p), f.key);
        break;
    }
    return std::string("GET ") + f.callback + "?" + queryOf(p) + " HTTP/1.0\r\n\r\n";
}

std::string configText(uint16_t httpPort, uint16_t tcpPort, int workers)
{
    TestDatabase::Settings db = TestDatabase::settings();
    std::string handlers;
    for (const FamilyInfo& f : kFamilies) {
        handlers += std::string(handlers.empty() ? "" : ",\n    ") + "\"" + f.handler + "\": {\"Callback\": \"" +
                    f.callback + "\", \"WorkerNum\": " + std::to_string(workers) +
                    ", \"OrderSerialFunction\": \"genOrderSerial\", \"" + f.keySetting + "\": \"" + f.key + "\", " +
                    f.extraSettings + "\"Products\": [{\"ProductID\": \"" + kProduct + "\", \"Price\": 600}]}";
    }
    return std::string("{\n  \"ServerConfig\": {\"MaxClients\": 10, \"ServicePort\": ") + std::to_string(tcpPort) +
           ", \"KickClientKey\": \"soak-kick-key\", \"Http\": {\"Hostport\": " + std::to_string(httpPort) +
           ", \"GenOrderSerialUrl\": \"/GenOrderSerial\"}, \"Database\": {\"Hostname\": \"" + db.host +
           "\", \"Hostport\": " + std::to_string(db.port) + ", \"Username\": \"" + db.user + "\", \"Password\": \"" +
           db.password + "\", \"Database\": \"" + kDatabase + "\"}},\n  \"Handlers\": {\n    " + handlers +
           "\n  }\n}\n";
}

// A query on a session of its own that may meet the database down (the soak
// kills it): nothing then, without a complaint. Bounded by its time-outs.
std::optional<std::vector<std::vector<std::string>>> tryQuery(const std::string& sql)
{
    const TestDatabase::Settings s = TestDatabase::settings();
    MYSQL* api = mysql_init(nullptr);
    if (api == nullptr) {
        return std::nullopt;
    }
    const unsigned int timeout = 5;
    mysql_options(api, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(api, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(api, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    std::optional<std::vector<std::vector<std::string>>> rows;
    if (mysql_real_connect(api, s.host.c_str(), s.user.c_str(), s.password.c_str(), kDatabase,
                           static_cast<unsigned int>(s.port), nullptr, 0) != nullptr &&
        mysql_real_query(api, sql.data(), sql.size()) == 0) {
        if (MYSQL_RES* result = mysql_store_result(api)) {
            rows.emplace();
            const unsigned int columns = mysql_num_fields(result);
            while (MYSQL_ROW row = mysql_fetch_row(result)) {
                std::vector<std::string> values;
                for (unsigned int c = 0; c < columns; ++c) {
                    values.push_back(row[c] != nullptr ? row[c] : "NULL");
                }
                rows->push_back(values);
            }
            mysql_free_result(result);
        }
    }
    mysql_close(api);
    return rows;
}

// The same, tried again until the database answers or the time runs out.
std::optional<std::vector<std::vector<std::string>>> queryWhenUp(const std::string& sql, int64_t timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        auto rows = tryQuery(sql);
        if (rows || nowMs() >= deadline) {
            return rows;
        }
        sleepMs(250);
    }
}

// Fills `orders` with the order serials handed out before the payments.
bool createOrders(const std::vector<Order>& orders)
{
    TestDatabase::RawSession session(kDatabase);
    if (!session.ok()) {
        return false;
    }
    const size_t batch = 500;
    for (size_t first = 0; first < orders.size(); first += batch) {
        std::string sql =
            "INSERT INTO `orders` (`CooOrderSerial`, `ServerID`, `Account`, `Name`, `ProductID`, `PayType`) VALUES ";
        for (size_t i = first; i < std::min(orders.size(), first + batch); ++i) {
            const Order& o = orders[i];
            sql += std::string(i == first ? "('" : ",('") + o.serial + "'," + std::to_string(o.serverID) + ",'" +
                   o.account + "','" + kRoleName + "','" + kProduct + "'," +
                   std::to_string(kFamilies[o.family].payType) + ")";
        }
        if (!session.run(sql)) {
            return false;
        }
    }
    return true;
}

// Runs one db.sh verb on the soak's own server (DB_DIR and DB_PORT from the
// environment). The child keeps none of our sockets: a restarted database
// would otherwise hold a game server's link open after the game server closed
// it, and Corvex would never see it go.
bool database(const std::string& script, const char* verb)
{
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
        }
        close_range(3, ~0U, 0);
        execl(script.c_str(), script.c_str(), verb, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One game server: logs in, acknowledges every payment it decodes, notes what
// it received on which link, closes its link once when asked and logs in again,
// and asks for its players' undelivered payments after each login and when
// asked. Its own thread drives it; the flags are how the others ask.
class SoakGameServer {
public:
    SoakGameServer(int serverID, uint16_t port, const std::vector<Order>& orders)
        : mServerID(serverID), mPort(port), mOrders(orders), mDeliveries(orders.size(), 0),
          mLastLink(orders.size(), -1), mRecordedAtClose(orders.size(), false)
    {
        for (size_t i = 0; i < orders.size(); ++i) {
            if (orders[i].serverID == serverID) {
                mAccounts.push_back(orders[i].account);
            }
        }
    }

    std::atomic<bool> mStop{false};
    std::atomic<bool> mReconnectAsked{false};
    std::atomic<bool> mSweepAsked{false};
    std::atomic<int> mDeliveredTotal{0};
    std::atomic<bool> mFailed{false};

    // Read after the thread ended.
    const std::vector<int>& deliveries() const { return mDeliveries; }
    int redelivered() const { return mRedelivered; }
    int unacknowledged() const { return mUnacknowledged; }
    int doubled() const { return mDoubled; }
    int badDeliveries() const { return mBad; }
    int reconnects() const { return mLink; }
    int unexpectedCloses() const { return mUnexpectedCloses; }

    void run()
    {
        if (!connectAndLogin()) {
            mFailed = true;
            return;
        }
        while (!mStop) {
            if (mReconnectAsked.exchange(false)) {
                // As a game server that hangs and then drops: what arrives
                // meanwhile is received but never acknowledged, so Corvex
                // must deliver it again on the next link.
                std::printf("[%6.1f s] game server %d stops acknowledging and closes its link\n", elapsed(), mServerID);
                std::fflush(stdout);
                for (const int64_t until = nowMs() + kSilentBeforeCloseMs; nowMs() < until;) {
                    if (std::optional<std::string> frame = mPeer->receiveFrame(50)) {
                        onFrame(*frame, false);
                    }
                }
                reconnect();
                if (mFailed) {
                    return;
                }
                continue;
            }
            if (mSweepAsked.exchange(false)) {
                sweep();
            }
            std::optional<std::string> frame = mPeer->receiveFrame(100);
            if (frame) {
                onFrame(*frame, true);
            } else if (mPeer->isClosed(0)) {
                std::fprintf(stderr, "game server %d: Corvex closed the link\n", mServerID);
                ++mUnexpectedCloses;
                reconnect();
                if (mFailed) {
                    return;
                }
            }
        }
    }

    static void setStart(int64_t startMs) { sStartMs = startMs; }

private:
    static double elapsed() { return static_cast<double>(nowMs() - sStartMs) / 1000.0; }

    void reconnect()
    {
        mPeer->close();
        snapshotRecorded();
        ++mLink;
        if (!connectAndLogin()) {
            mFailed = true;
            return;
        }
        sweep();
    }

    // After the link is closed: which of this server's payments have their
    // acknowledgement recorded. Those must never come again.
    void snapshotRecorded()
    {
        auto rows =
            queryWhenUp("SELECT `OrderSerial` FROM `unhandled` WHERE `ServerID` = " + std::to_string(mServerID) +
                            " AND `Finished` = 1",
                        kSnapshotTimeoutMs);
        if (!rows) {
            std::fprintf(stderr, "game server %d: no snapshot of recorded deliveries (database down)\n", mServerID);
            return;
        }
        for (const auto& row : *rows) {
            const int i = orderIndex(row[0], static_cast<int>(mOrders.size()));
            if (i >= 0) {
                mRecordedAtClose[i] = true;
            }
        }
    }

    bool connectAndLogin()
    {
        const int64_t deadline = nowMs() + kLoginTimeoutMs;
        while (nowMs() < deadline && !mStop) {
            mPeer.reset(new GameServerPeer());
            if (mPeer->connect(mPort) && mPeer->sendFrame(loginFrame(mServerID))) {
                // Corvex may still hold the old link's login for a moment.
                std::optional<std::string> answer = mPeer->receiveFrame(5000);
                if (answer && answer->size() >= 9 && (*answer)[0] == 1 && int32At(*answer, 1) == 1) {
                    return true;
                }
            }
            mPeer->close();
            sleepMs(200);
        }
        std::fprintf(stderr, "game server %d could not log in\n", mServerID);
        return false;
    }

    // Every player of this server asks for payments not yet delivered; what
    // arrives meanwhile is read between batches so no ring fills.
    void sweep()
    {
        const size_t batch = 100;
        for (size_t first = 0; first < mAccounts.size() && !mStop; first += batch) {
            for (size_t i = first; i < std::min(mAccounts.size(), first + batch); ++i) {
                mPeer->sendFrame(unfinishedFrame(mAccounts[i], kRoleName));
            }
            while (std::optional<std::string> frame = mPeer->receiveFrame(5)) {
                onFrame(*frame, true);
            }
        }
    }

    void onFrame(const std::string& m, bool acknowledge)
    {
        if (m.size() < 147 || m[0] != 2) {
            report("unexpected frame of %zu bytes, kind %d", m.size(), m.empty() ? -1 : m[0]);
            return;
        }
        const int32_t productLength = int32At(m, 131), serialLength = int32At(m, 135),
                      transactionLength = int32At(m, 139), money = int32At(m, 143);
        if (productLength < 0 || serialLength < 0 || transactionLength < 0 ||
            m.size() != 147u + static_cast<size_t>(productLength) + static_cast<size_t>(serialLength) +
                            static_cast<size_t>(transactionLength)) {
            report("a payment frame of %zu bytes does not add up", m.size());
            return;
        }
        const int payType = m[2];
        const std::string account = untilZero(m.substr(3, 64));
        const std::string serial = m.substr(147, static_cast<size_t>(serialLength));
        const std::string transactionID =
            m.substr(147 + static_cast<size_t>(serialLength), static_cast<size_t>(transactionLength));
        const int i = orderIndex(serial, static_cast<int>(mOrders.size()));
        if (i < 0 || m[1] != 1 || mOrders[i].serverID != mServerID || account != mOrders[i].account ||
            payType != kFamilies[mOrders[i].family].payType || money != kFamilies[mOrders[i].family].money) {
            report("wrong payment at server %d: result %d, pay type %d, money %d, order %s, account %s", mServerID,
                   m[1], payType, money, serial.c_str(), account.c_str());
            // Acknowledged all the same, so it does not come again and again.
        } else if (++mDeliveries[i] == 1) {
            ++mDeliveredTotal;
        } else if (mLastLink[i] == mLink || mRecordedAtClose[i]) {
            ++mDoubled;
            std::fprintf(stderr, "DOUBLED: %s delivered again to server %d (%s)\n", serial.c_str(), mServerID,
                         mLastLink[i] == mLink ? "on the same link" : "its acknowledgement was recorded");
        } else {
            ++mRedelivered;
        }
        if (i >= 0) {
            mLastLink[i] = mLink;
        }
        if (acknowledge) {
            mPeer->sendFrame(ackFrame(payType, 1, transactionID));
        } else {
            ++mUnacknowledged;
        }
    }

    template <typename... Args>
    void report(const char* format, Args... args)
    {
        ++mBad;
        if (mBad <= 10) {
            std::fprintf(stderr, format, args...);
            std::fprintf(stderr, "\n");
        }
    }

    const int mServerID;
    const uint16_t mPort;
    const std::vector<Order>& mOrders;
    std::vector<std::string> mAccounts;
    std::unique_ptr<GameServerPeer> mPeer;
    int mLink = 0;  // which link this is: 0 at first, one more per reconnect
    std::vector<int> mDeliveries;
    std::vector<int> mLastLink;
    std::vector<bool> mRecordedAtClose;
    int mRedelivered = 0;
    int mUnacknowledged = 0;
    int mDoubled = 0;
    int mBad = 0;
    int mUnexpectedCloses = 0;
    static int64_t sStartMs;
};

int64_t SoakGameServer::sStartMs = 0;

struct Counts {
    int sent = 0;
    std::atomic<int> answeredSuccess{0};
    std::atomic<int> resent{0};
    std::atomic<int> done{0};
    std::atomic<int> gaveUp{0};
};

// A channel client's share of the jobs: each notification sent until the
// channel hears what it waits for (the success text for a payment, any answer
// for an unpaid status), with a growing pause between tries.
void runClient(const std::vector<Job>& jobs, const std::vector<Order>& orders, uint16_t httpPort,
               std::atomic<size_t>& next, Counts& counts, std::vector<std::atomic<bool>>& toldSuccess,
               const std::atomic<bool>& stop)
{
    for (size_t j = next++; j < jobs.size() && !stop; j = next++) {
        const Job& job = jobs[j];
        const std::string& successText = kFamilies[orders[job.order].family].successText;
        bool finished = false;
        for (int tries = 1; tries <= kMaxTries && !stop; ++tries) {
            const std::string reply = HttpTestClient::exchange(httpPort, job.request, kHttpTimeoutMs);
            const size_t head = reply.find("\r\n\r\n");
            const bool answered = head != std::string::npos && reply.compare(0, 13, "HTTP/1.0 200 ") == 0;
            const bool success = answered && reply.compare(head + 4, std::string::npos, successText) == 0;
            if (success) {
                ++counts.answeredSuccess;
                if (isPaid(job.kind)) {
                    toldSuccess[job.order] = true;
                }
            }
            if (isPaid(job.kind) ? success : answered) {
                finished = true;
                break;
            }
            ++counts.resent;
            sleepMs(std::min(kMaxBackoffMs, 250 << std::min(tries - 1, 5)));
        }
        if (!finished) {
            ++counts.gaveUp;
            std::fprintf(stderr, "gave up on notification %zu (order %s)\n", j, orders[job.order].serial.c_str());
        }
        ++counts.done;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <Corvex binary> <db.sh> [notifications] [clients] [workers] [corvex log]\n",
                     argv[0]);
        return 2;
    }
    const std::string binary = BenchArguments::absolutePath(argv[1]);
    const std::string script = BenchArguments::absolutePath(argv[2]);
    if (binary.empty() || script.empty()) {
        std::fprintf(stderr, "no such program: %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    const int total = std::max(BenchArguments::positive(argc, argv, 3, 10000), 100);
    const int clients = BenchArguments::positive(argc, argv, 4, 16);
    const int workers = BenchArguments::positive(argc, argv, 5, 2);
    const std::string corvexLog = argc > 6 ? argv[6] : "";

    // The mix: a tenth of the notifications repeat an order (half the same
    // bytes, three tenths re-signed, a fifth unpaid), one in fifty orders is
    // only ever unpaid, every other notification pays an order once.
    const int repeats = total / 10;
    const int sameBytes = repeats / 2, resigned = repeats * 3 / 10, unpaidRepeats = repeats - sameBytes - resigned;
    const int unpaidOnly = total / 50;
    const int orderCount = total - repeats;
    const int paidOrders = orderCount - unpaidOnly;

    std::vector<Order> orders;
    for (int i = 0; i < orderCount; ++i) {
        orders.push_back({static_cast<Family>(i % F_Count), kServerIDs[(i / F_Count) % kServerCount], orderSerial(i),
                          "acc" + std::to_string(i), i < paidOrders});
    }
    std::vector<Job> jobs;
    std::vector<std::string> firstRequest(orderCount);
    for (int i = 0; i < orderCount; ++i) {
        const bool paid = orders[i].paid;
        firstRequest[i] = notification(orders[i], i, paid, 0);
        jobs.push_back({i, paid ? K_Paid : K_UnpaidOnly, firstRequest[i]});
    }
    // Repeats spread over the paid orders by a stride prime to their count.
    const int stride = 7919;
    for (int r = 0; r < repeats; ++r) {
        const int i = static_cast<int>((static_cast<int64_t>(r) * stride + 13) % paidOrders);
        if (r < sameBytes) {
            jobs.push_back({i, K_SameBytes, firstRequest[i]});
        } else if (r < sameBytes + resigned) {
            jobs.push_back({i, K_Resigned, notification(orders[i], i, true, 1 + r)});
        } else {
            jobs.push_back({i, K_UnpaidRepeat, notification(orders[i], i, false, 1 + r)});
        }
    }
    // A fixed seed: each run sends the same notifications in the same order.
    std::mt19937 random(20261214);
    std::shuffle(jobs.begin(), jobs.end(), random);

    std::printf("payment soak: %d notifications (%d orders: %d paid, %d only unpaid; repeats: %d same bytes, %d "
                "re-signed, %d unpaid), %d channel clients, %d workers per pay type, 2 game servers\n",
                total, orderCount, paidOrders, unpaidOnly, sameBytes, resigned, unpaidRepeats, clients, workers);
    std::fflush(stdout);

    if (!PaymentTestDatabase::create(kDatabase) || !createOrders(orders)) {
        std::fprintf(stderr, "the soak's database could not be made\n");
        return 1;
    }
    const uint16_t httpPort = pickFreePort();
    const uint16_t tcpPort = pickFreePortOtherThan(httpPort);
    ProgramUnderTest program(binary, {{"cx.json", configText(httpPort, tcpPort, workers)}});
    if (!program.start() || !program.waitForOutput("Startup ok.", kStartupTimeoutMs)) {
        std::fprintf(stderr, "Corvex did not start:\n%s\n", program.output().c_str());
        return 1;
    }

    const int64_t start = nowMs();
    SoakGameServer::setStart(start);
    std::vector<std::unique_ptr<SoakGameServer>> servers;
    std::vector<std::thread> serverThreads;
    for (int id : kServerIDs) {
        servers.emplace_back(new SoakGameServer(id, tcpPort, orders));
        SoakGameServer* server = servers.back().get();
        serverThreads.emplace_back([server] { server->run(); });
    }

    Counts counts;
    counts.sent = static_cast<int>(jobs.size());
    std::vector<std::atomic<bool>> toldSuccess(orderCount);
    for (auto& told : toldSuccess) {
        told = false;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int c = 0; c < clients; ++c) {
        senders.emplace_back([&] { runClient(jobs, orders, httpPort, next, counts, toldSuccess, stop); });
    }

    // The faults, each once the run has gone so far: the database crashes at
    // 15 % and at half way; one game server drops its link at a third, the
    // other just as the database crashes the second time, so it logs in again
    // while the database is still down. The first crash is short enough for
    // Corvex to hold the notifications until the database is back; during
    // the second it refuses them and the channels send them again.
    struct Fault {
        double at;
        int server;  // -1: the database
        int downMs;  // how long the database stays down
    } faults[] = {{0.15, -1, kShortOutageMs}, {0.33, 0, 0}, {0.50, 1, 0}, {0.50, -1, kLongOutageMs}};
    int databaseKills = 0, fault = 0;
    bool faultFailed = false;
    // Corvex's resident memory at the start, once a quarter of the
    // notifications are answered and once all are: memory kept per payment
    // shows as growth between the last two.
    struct Memory {
        int answered;
        long kib;
    };
    std::vector<Memory> memory{{0, program.residentKiB()}};
    const int quarter = counts.sent / 4;
    const int64_t deadline = start + kRunTimeoutMs;
    while (counts.done < counts.sent && nowMs() < deadline) {
        const double progress = static_cast<double>(counts.done) / counts.sent;
        if (memory.size() == 1 && counts.done >= quarter) {
            memory.push_back({counts.done.load(), program.residentKiB()});
        }
        if (fault < static_cast<int>(sizeof(faults) / sizeof(faults[0])) && progress >= faults[fault].at) {
            if (faults[fault].server < 0) {
                std::printf("[%6.1f s] database killed (SIGKILL)\n", static_cast<double>(nowMs() - start) / 1000.0);
                std::fflush(stdout);
                faultFailed = !database(script, "kill") || faultFailed;
                sleepMs(faults[fault].downMs);
                faultFailed = !database(script, "start") || faultFailed;
                ++databaseKills;
                std::printf("[%6.1f s] database restarted\n", static_cast<double>(nowMs() - start) / 1000.0);
                std::fflush(stdout);
            } else {
                servers[faults[fault].server]->mReconnectAsked = true;
            }
            ++fault;
        }
        sleepMs(20);
    }
    stop = nowMs() >= deadline;
    for (std::thread& t : senders) {
        t.join();
    }
    const double sendSeconds = static_cast<double>(nowMs() - start) / 1000.0;
    memory.push_back({counts.done.load(), program.residentKiB()});
    std::printf("[%6.1f s] every notification answered\n", sendSeconds);
    std::fflush(stdout);

    // Settling: wait until no stored payment waits for delivery. When nothing
    // moves for a while, the players log in again (the game servers ask for
    // their undelivered payments).
    {
        const int64_t settleDeadline = nowMs() + kSettleTimeoutMs;
        int64_t lastChange = nowMs();
        std::string lastState;
        int sweeps = 0;
        while (nowMs() < settleDeadline) {
            auto rows = tryQuery("SELECT COUNT(*) FROM `unhandled` WHERE `Finished` = 0");
            int delivered = 0;
            for (const auto& s : servers) {
                delivered += s->mDeliveredTotal;
            }
            const std::string state =
                (rows && rows->size() == 1 ? (*rows)[0][0] : "?") + "/" + std::to_string(delivered);
            if (rows && rows->size() == 1 && (*rows)[0][0] == "0") {
                break;
            }
            if (state != lastState) {
                lastState = state;
                lastChange = nowMs();
            } else if (nowMs() - lastChange > kQuietBeforeSweepMs && sweeps < kMaxEndSweeps) {
                ++sweeps;
                std::printf("[%6.1f s] payments wait for delivery (%s waiting/delivered): players log in again\n",
                            static_cast<double>(nowMs() - start) / 1000.0, state.c_str());
                std::fflush(stdout);
                for (const auto& s : servers) {
                    s->mSweepAsked = true;
                }
                lastChange = nowMs();
            }
            sleepMs(250);
        }
    }
    for (const auto& s : servers) {
        s->mStop = true;
    }
    for (std::thread& t : serverThreads) {
        t.join();
    }
    const double seconds = static_cast<double>(nowMs() - start) / 1000.0;

    if (!corvexLog.empty()) {
        std::ofstream(corvexLog) << program.output();
    }

    // The check against the database.
    auto rows = queryWhenUp("SELECT `OrderSerial`, `Finished`, `Money`, `ServerID` FROM `unhandled`", 30000);
    if (!rows) {
        std::fprintf(stderr, "the database could not be read at the end\n");
        return 1;
    }
    std::vector<int> stored(orderCount, 0), recorded(orderCount, 0);
    int strays = 0, wrongMoney = 0;
    for (const auto& row : *rows) {
        const int i = orderIndex(row[0], orderCount);
        if (i < 0 || row[1] == "2") {
            ++strays;
            std::fprintf(stderr, "stored for no order of ours: %s (Finished %s)\n", row[0].c_str(), row[1].c_str());
            continue;
        }
        ++stored[i];
        recorded[i] += row[1] == "1" ? 1 : 0;
        if (std::atoi(row[2].c_str()) != kFamilies[orders[i].family].money ||
            std::atoi(row[3].c_str()) != orders[i].serverID) {
            ++wrongMoney;
        }
    }
    int storedTotal = 0, deliveredOrders = 0, lost = 0, doubled = 0, unpaidCredited = 0, paidNotTold = 0;
    int redelivered = 0, unacknowledged = 0, badDeliveries = 0, unexpectedCloses = 0, reconnects = 0;
    bool serverFailed = false;
    for (const auto& s : servers) {
        redelivered += s->redelivered();
        unacknowledged += s->unacknowledged();
        doubled += s->doubled();
        badDeliveries += s->badDeliveries();
        unexpectedCloses += s->unexpectedCloses();
        reconnects += s->reconnects();
        serverFailed = serverFailed || s->mFailed;
    }
    for (int i = 0; i < orderCount; ++i) {
        int deliveries = 0;
        for (const auto& s : servers) {
            deliveries += s->deliveries()[i];
        }
        storedTotal += stored[i];
        deliveredOrders += deliveries > 0 ? 1 : 0;
        if (stored[i] > 1) {
            ++doubled;
            std::fprintf(stderr, "DOUBLED: %s stored %d times\n", orders[i].serial.c_str(), stored[i]);
        }
        if (!orders[i].paid) {
            if (stored[i] != 0 || deliveries != 0) {
                ++unpaidCredited;
                std::fprintf(stderr, "UNPAID CREDITED: %s stored %d, delivered %d\n", orders[i].serial.c_str(),
                             stored[i], deliveries);
            }
            continue;
        }
        if (!toldSuccess[i]) {
            ++paidNotTold;
            continue;
        }
        if (stored[i] == 0 || deliveries == 0 || recorded[i] == 0) {
            ++lost;
            if (lost <= 20) {
                std::fprintf(stderr, "LOST: %s told success; stored %d, recorded as delivered %d, received %d\n",
                             orders[i].serial.c_str(), stored[i], recorded[i], deliveries);
            }
        }
    }

    std::printf("payment soak: %.0f s (notifications answered after %.0f s); database killed %d times, game-server "
                "links closed %d times\n",
                seconds, sendSeconds, databaseKills, reconnects);
    std::printf("  sent                         %7d\n", counts.sent);
    std::printf("  answered success             %7d\n", counts.answeredSuccess.load());
    std::printf("  refused-and-resent           %7d\n", counts.resent.load());
    std::printf("  stored                       %7d  (paid orders %d)\n", storedTotal, paidOrders);
    std::printf("  delivered                    %7d\n", deliveredOrders);
    std::printf("  redelivered after reconnect  %7d  (left unacknowledged before a close: %d)\n", redelivered,
                unacknowledged);
    std::printf("  lost                         %7d\n", lost);
    std::printf("  doubled                      %7d\n", doubled);
    std::printf("  unpaid credited              %7d\n", unpaidCredited);
    std::printf("payment soak: lost / doubled = %d / %d\n", lost, doubled);
    std::printf("Corvex resident memory\n%-24s %12s\n", "notifications answered", "VmRSS, KiB");
    for (const Memory& m : memory) {
        std::printf("%-24d %12ld\n", m.answered, m.kib);
    }
    if (memory.size() == 3 && memory[2].answered > memory[1].answered) {
        std::printf("growth from %d to %d notifications: %.1f bytes per notification\n", memory[1].answered,
                    memory[2].answered,
                    static_cast<double>(memory[2].kib - memory[1].kib) * 1024.0 /
                        static_cast<double>(memory[2].answered - memory[1].answered));
    }
    const bool mismatch = lost != 0 || doubled != 0 || unpaidCredited != 0 || strays != 0 || wrongMoney != 0 ||
                          badDeliveries != 0 || paidNotTold != 0 || counts.gaveUp != 0 || unexpectedCloses != 0 ||
                          serverFailed || faultFailed || databaseKills != 2 || reconnects != kServerCount;
    if (mismatch) {
        std::printf("FAILED: lost %d, doubled %d, unpaid credited %d, stored for no order %d, stored with a wrong "
                    "amount or server %d, wrong deliveries %d, paid orders never answered success %d, notifications "
                    "given up %d, links Corvex closed %d, game server failed %d, fault injection failed %d, "
                    "database kills %d, game-server reconnects %d\n",
                    lost, doubled, unpaidCredited, strays, wrongMoney, badDeliveries, paidNotTold, counts.gaveUp.load(),
                    unexpectedCloses, serverFailed ? 1 : 0, faultFailed ? 1 : 0, databaseKills, reconnects);
        return 1;
    }
    PaymentTestDatabase::drop(kDatabase);
    return 0;
}
