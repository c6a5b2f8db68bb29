#ifndef TESTS_TESTDATABASE_H
#define TESTS_TESTDATABASE_H

#include <mysql.h>

#include <memory>
#include <string>
#include <vector>

#include "Database.h"

// Access to the private test server that Scripts/db.sh runs. The address and
// the account come from DB_HOST, DB_PORT, DB_USER and DB_PASSWORD, with the
// script's defaults when unset. A test that cannot reach the server fails
// with the reason; it never skips.
namespace TestDatabase {

struct Settings {
    std::string host;
    int port;
    std::string user;
    std::string password;
};

Settings settings();

typedef Engine::DB::OwnedDatabase DatabasePtr;
typedef Engine::DB::OwnedStatement StatementPtr;
typedef Engine::DB::OwnedResultSet ResultSetPtr;

// A connected Engine::DB::Database on `database`, or null after recording a
// test failure.
DatabasePtr connect(const char* database);

// A session of its own through the C API, independent of the code under
// test: for preparing data, checking it, or acting on other sessions.
class RawSession {
public:
    // Records a test failure when the server cannot be reached.
    explicit RawSession(const char* database);
    ~RawSession();

    RawSession(const RawSession&) = delete;
    RawSession& operator=(const RawSession&) = delete;

    bool ok() const { return mApi != nullptr; }

    // Runs one or more statements and discards their rows. Records a test
    // failure with the server's message when one fails.
    bool run(const std::string& sql);
    // Rows of the first result of `sql`, each value as text; NULL reads as
    // the text "NULL". Records a test failure on error.
    std::vector<std::vector<std::string>> query(const std::string& sql);

private:
    MYSQL* mApi;
};

}  // namespace TestDatabase

#endif
