#ifndef TESTS_SUPPORT_PAYSYSTEMFIXTURE_H
#define TESTS_SUPPORT_PAYSYSTEMFIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "HTTP/HttpServer.h"
#include "PaySystem.h"
#include "PaySystemRouter.h"
#include "ResultSignal.h"
#include "TestDatabase.h"

// One pay system of the payment server, its workers on a payment database of
// the test program's own, served over a real HTTP server on 127.0.0.1 (see
// PaySystemRouter). The pay system is "PT_GI", which has a name but no channel
// of its own, so a suite's fake channel takes it. The suite creates the
// database once; SetUp opens mDb on it and empties its tables; TearDown stops
// what startWith() started. Only the payment server's suites use it. The
// test's thread.
class PaySystemFixture : public ::testing::Test {
protected:
    // This program's own payment database, named after its process.
    static std::string programDatabase();

    // Create and drop the database for the suite; SetUp fails when creating
    // it failed.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;
    void TearDown() override;

    // The configuration of PT_GI: the database reached at 127.0.0.1:
    // databasePort, `workers` workers, the order-serial procedure
    // orderSerialFunction, and product gem10 at 600.
    Json::Value fakeChannelConfig(int databasePort, int workers = 1,
                                  const char* orderSerialFunction = "genOrderSerial") const;
    // Starts the pay system from `root` and the HTTP server in front of it.
    void startWith(const Json::Value& root);
    // A new order of serverID's `account` for gem10, as the order-serial
    // procedure makes it; empty when there is none.
    std::string makeOrder(int serverID, const std::string& account);

    const std::string mDatabase = programDatabase();
    std::unique_ptr<TestDatabase::RawSession> mDb;
    ResultSignal mResultSignal;
    std::unique_ptr<PaySystem> mPaySystem;
    PaySystemRouter mRouter;
    std::unique_ptr<Engine::HTTP::HttpServer> mHttp;

private:
    static bool sDatabaseReady;
};

#endif
