#ifndef TESTS_SUPPORT_CORVEXPROGRAMFIXTURE_H
#define TESTS_SUPPORT_CORVEXPROGRAMFIXTURE_H

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "GameServerPeer.h"
#include "ProgramUnderTest.h"
#include "VerificationService.h"

// The built Corvex program for each test, against a private payment database
// of its own, on ports of its own: SetUp creates the database, writes cx.json,
// starts the program, waits for "Startup ok." and, when loggedInServer() names
// one, logs mPeer in as that game server; TearDown stops the program and drops
// the database. Only the payment server's suites use it (it starts that
// program). The test's thread.
class CorvexProgramFixture : public ::testing::Test {
public:
    // cx.json as an operator writes it, comment included: a ServerConfig
    // section for `database` on the test database server (through 127.0.0.1:
    // databasePort instead when that is not 0), with KickClientKey only when
    // kickKey is not empty, and `handlers`, the Handlers object as JSON text.
    static std::string configText(const std::string& database, uint16_t httpPort, uint16_t tcpPort,
                                  const std::string& handlers, const std::string& kickKey, int databasePort = 0);

    // The section `name` of a Handlers object: one worker, the schema's
    // order-serial procedure, and `callback` when it is not null.
    static Json::Value& paySystem(Json::Value& handlers, const char* name, const char* callback = nullptr);
    // A product list of one product.
    static Json::Value oneProduct(const std::string& productID, int price);

protected:
    CorvexProgramFixture(std::string database, std::string kickKey);

    // The Handlers object of the configuration, as JSON text (the pay systems).
    virtual std::string handlers() const = 0;
    // The port the program reaches the database on: 0 for the test server
    // itself, or a relay's the test can cut.
    virtual int databasePort() const { return 0; }
    // The game server SetUp logs mPeer in as; 0 for none.
    virtual int loggedInServer() const { return 0; }

    void SetUp() override;
    void TearDown() override;

    // An HTTP/1.0 GET of `target` to the program; the whole reply.
    std::string get(const std::string& target);
    // Logs a peer in and returns the decoded login answer.
    std::string login(GameServerPeer& peer, int32_t serverID);

    const std::string mDatabase;
    const std::string mKickKey;
    uint16_t mHttpPort = 0;
    uint16_t mTcpPort = 0;
    std::unique_ptr<ProgramUnderTest> mProgram;
    GameServerPeer mPeer;
};

// The same program whose pay systems ask a local service that answers as the
// stores' and order services' verification would (mService, for handlers()
// to point them at): up before the program starts, its held callers released
// before the program stops.
class CorvexVerifyingProgramFixture : public CorvexProgramFixture {
protected:
    using CorvexProgramFixture::CorvexProgramFixture;

    void SetUp() override;
    void TearDown() override;

    VerificationService mService;
};

#endif
