/*
 * Runs the Dunmere program for each test. SetUp creates a database from the "gmlog" script and
 * fills mSettings. start() writes dmr.json from those settings, launches the binary and waits for
 * its startup line. ask() posts signed requests to the program, and TearDown stops the program
 * before dropping the database.
 */
#include "DunmereProgramFixture.h"

#include <cstdint>
#include <utility>

#include "PaymentTestDatabase.h"
#include "TestPorts.h"

DunmereProgramFixture::DunmereProgramFixture(std::string database, std::string key)
    : mDatabase(std::move(database)), mKey(std::move(key))
{}

void DunmereProgramFixture::SetUp()
{
    ASSERT_TRUE(PaymentTestDatabase::createFromScript(mDatabase, "gmlog"));
    mSettings.httpPort = pickFreePort();
    mSettings.tcpPort = pickFreePort();
    mSettings.key = mKey;
    mSettings.gmlogDatabase = mDatabase;
    mSettings.hosts = "[\"127.0.0.1\"]";
}

void DunmereProgramFixture::start()
{
    // mSettings is read only here, so a test's changes made between SetUp and start() reach the
    // written configuration.
    mProgram.reset(new ProgramUnderTest(DUNMERE_BINARY, {{"dmr.json", GMTestRequest::configText(mSettings)}}));
    ASSERT_TRUE(mProgram->start());
    ASSERT_TRUE(mProgram->waitForOutput("Startup NET service OK.", 15000)) << mProgram->output();
}

void DunmereProgramFixture::TearDown()
{
    mProgram.reset();
    PaymentTestDatabase::drop(mDatabase);
}

std::string DunmereProgramFixture::ask(const std::string& data, const std::string& key)
{
    return GMTestRequest::replyBody(GMTestRequest::post(httpPort(), GMTestRequest::signedBody(data, key)));
}
