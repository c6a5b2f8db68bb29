/*
 * Runs the corvex program as a child process against a freshly created payment database for each
 * test. SetUp creates the database, picks HTTP and TCP ports, writes cx.json from configText with
 * the subclass's handlers, starts the program and waits for its start-up line; a nonzero
 * loggedInServer also logs a peer in over TCP. TearDown destroys the program object before
 * dropping the database. The verifying variant needs its service to have a port and releases it
 * before the base teardown.
 */
#include "CorvexProgramFixture.h"

#include <optional>
#include <utility>

#include "HttpTestClient.h"
#include "PaymentTestDatabase.h"
#include "TestDatabase.h"
#include "WireBytes.h"

std::string CorvexProgramFixture::configText(const std::string& database, uint16_t httpPort, uint16_t tcpPort,
                                             const std::string& handlers, const std::string& kickKey, int databasePort)
{
    const TestDatabase::Settings db = TestDatabase::settings();
    const std::string host = databasePort == 0 ? db.host : "127.0.0.1";
    const int port = databasePort == 0 ? db.port : databasePort;
    // An empty kickKey leaves KickClientKey out of ServerConfig altogether.
    const std::string kick = kickKey.empty() ? "" : ", \"KickClientKey\": \"" + kickKey + "\"";
    return std::string("{\n  // test configuration\n") +
           "  \"ServerConfig\": {\"MaxClients\": 10, \"ServicePort\": " + std::to_string(tcpPort) + kick +
           ", \"Http\": {\"Hostport\": " + std::to_string(httpPort) +
           ", \"GenOrderSerialUrl\": \"/GenOrderSerial\"}, \"Database\": {\"Hostname\": \"" + host +
           "\", \"Hostport\": " + std::to_string(port) + ", \"Username\": \"" + db.user + "\", \"Password\": \"" +
           db.password + "\", \"Database\": \"" + database + "\"}},\n  \"Handlers\": " + handlers + "\n}\n";
}

Json::Value& CorvexProgramFixture::paySystem(Json::Value& handlers, const char* name, const char* callback)
{
    Json::Value& section = handlers[name];
    if (callback != nullptr) {
        section["Callback"] = callback;
    }
    // Calls with the same name reuse one section; Callback is set only when given, so an earlier
    // value stays.
    section["WorkerNum"] = 1;
    section["OrderSerialFunction"] = "genOrderSerial";
    return section;
}

Json::Value CorvexProgramFixture::oneProduct(const std::string& productID, int price)
{
    Json::Value list(Json::arrayValue);
    Json::Value product;
    product["ProductID"] = productID;
    product["Price"] = price;
    list.append(product);
    return list;
}

CorvexProgramFixture::CorvexProgramFixture(std::string database, std::string kickKey)
    : mDatabase(std::move(database)), mKickKey(std::move(kickKey))
{}

void CorvexProgramFixture::SetUp()
{
    ASSERT_TRUE(PaymentTestDatabase::create(mDatabase));
    mHttpPort = pickFreePort();
    mTcpPort = pickFreePort();
    mProgram.reset(new ProgramUnderTest(
        CORVEX_BINARY,
        {{"cx.json", configText(mDatabase, mHttpPort, mTcpPort, handlers(), mKickKey, databasePort())}}));
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitForOutput("Startup ok.", 15000)) << mProgram->output();
    if (loggedInServer() != 0) {
        ASSERT_TRUE(mPeer.connect(mTcpPort));
        ASSERT_TRUE(mPeer.sendFrame(WireBytes::loginFrame(loggedInServer())));
        // The login answer only has to arrive within five seconds; its content is not checked
        // here.
        ASSERT_TRUE(mPeer.receiveFrame(5000).has_value());
    }
}

void CorvexProgramFixture::TearDown()
{
    mProgram.reset();
    PaymentTestDatabase::drop(mDatabase);
}

std::string CorvexProgramFixture::get(const std::string& target)
{
    return HttpTestClient::exchange(mHttpPort, "GET " + target + " HTTP/1.0\r\n\r\n");
}

std::string CorvexProgramFixture::login(GameServerPeer& peer, int32_t serverID)
{
    EXPECT_TRUE(peer.connect(mTcpPort));
    EXPECT_TRUE(peer.sendFrame(WireBytes::loginFrame(serverID)));
    std::optional<std::string> answer = peer.receiveFrame(5000);
    EXPECT_TRUE(answer.has_value());
    // Without an answer the failure is recorded and "" is returned, so the caller can go on.
    return answer.value_or("");
}

void CorvexVerifyingProgramFixture::SetUp()
{
    ASSERT_NE(0, mService.port());
    CorvexProgramFixture::SetUp();
}

void CorvexVerifyingProgramFixture::TearDown()
{
    mService.release();
    CorvexProgramFixture::TearDown();
}
