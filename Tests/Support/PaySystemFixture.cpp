/*
 * Gives each test one PT_GI pay system on a database owned by this process. The suite creates and
 * drops the database; SetUp opens a raw session and empties the orders and unhandled tables.
 * startWith() brings up the pay system and an HTTP server routing to it, and TearDown stops them
 * so the workers finish before the server goes.
 */
#include "PaySystemFixture.h"

#include <unistd.h>

#include "PaymentTestDatabase.h"

bool PaySystemFixture::sDatabaseReady = false;

std::string PaySystemFixture::programDatabase()
{
    // The process id keeps test programs running at the same time off each other's database.
    return "payment_fixture_" + std::to_string(::getpid());
}

void PaySystemFixture::SetUpTestSuite()
{
    // The result is kept so that each test's SetUp fails instead of the suite aborting.
    sDatabaseReady = PaymentTestDatabase::create(programDatabase());
}

void PaySystemFixture::TearDownTestSuite()
{
    PaymentTestDatabase::drop(programDatabase());
}

void PaySystemFixture::SetUp()
{
    ASSERT_TRUE(sDatabaseReady);
    mDb.reset(new TestDatabase::RawSession(mDatabase.c_str()));
    ASSERT_TRUE(mDb->ok());
    // Tests start with empty tables, so orders from earlier tests do not carry over.
    ASSERT_TRUE(mDb->run("delete from `orders`; delete from `unhandled`;"));
}

void PaySystemFixture::TearDown()
{
    // As the program does: the workers end, releasing the connections
    // they still answer, before the HTTP service that made them is gone.
    if (mHttp) {
        mHttp->stop();
    }
    mPaySystem.reset();
    mHttp.reset();
}

Json::Value PaySystemFixture::fakeChannelConfig(int databasePort, int workers, const char* orderSerialFunction) const
{
    const TestDatabase::Settings settings = TestDatabase::settings();
    Json::Value root;
    Json::Value& database = root["ServerConfig"]["Database"];
    database["Hostname"] = "127.0.0.1";
    database["Hostport"] = databasePort;
    database["Username"] = settings.user;
    database["Password"] = settings.password;
    database["Database"] = mDatabase;
    Json::Value& section = root["Handlers"]["PT_GI"];
    section["WorkerNum"] = workers;
    section["OrderSerialFunction"] = orderSerialFunction;
    Json::Value product;
    product["ProductID"] = "gem10";
    product["Price"] = 600;
    section["Products"].append(product);
    return root;
}

void PaySystemFixture::startWith(const Json::Value& root)
{
    Json::Value config = root;
    mPaySystem.reset(new PaySystem(&mResultSignal));
    // On failure this ASSERT returns from startWith(), and no HTTP server is started.
    ASSERT_TRUE(mPaySystem->startup(PT_GI, config));
    // Set before the server runs, so no request meets a null pay system.
    mRouter.mPaySystem = mPaySystem.get();
    mHttp.reset(new Engine::HTTP::HttpServer("127.0.0.1", "0", 2, &mRouter));
    mHttp->run();
}

std::string PaySystemFixture::makeOrder(int serverID, const std::string& account)
{
    // The procedure's first row and column hold the new order's serial.
    auto rows = mDb->query("call genOrderSerial(" + std::to_string(serverID) + ", '" + account +
                           "', 'Hero', 'gem10', " + std::to_string(PT_GI) + ")");
    return rows.empty() ? std::string() : rows[0][0];
}
