#ifndef TESTS_SUPPORT_DUNMEREPROGRAMFIXTURE_H
#define TESTS_SUPPORT_DUNMEREPROGRAMFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "GMTestRequest.h"
#include "ProgramUnderTest.h"

// The built Dunmere program for each test, with a GM log database of its own:
// SetUp creates the database and fills mSettings (ports of its own, the key,
// the database, game servers from 127.0.0.1 only), which a test may change
// before start() writes dmr.json, starts the program and waits for "Startup
// NET service OK."; TearDown stops the program and drops the database. Only
// the GM server's suites use it (it starts that program). The test's thread.
class DunmereProgramFixture : public ::testing::Test {
protected:
    DunmereProgramFixture(std::string database, std::string key);

    void SetUp() override;
    void TearDown() override;

    void start();

    unsigned short httpPort() const { return static_cast<unsigned short>(mSettings.httpPort); }
    // A request with `data` signed with `key`; the reply's body.
    std::string ask(const std::string& data, const std::string& key);
    std::string ask(const std::string& data) { return ask(data, mKey); }

    const std::string mDatabase;
    const std::string mKey;
    GMTestRequest::Settings mSettings;
    std::unique_ptr<ProgramUnderTest> mProgram;
};

#endif
