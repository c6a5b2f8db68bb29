#ifndef TESTS_GMQUERYTESTKIT_H
#define TESTS_GMQUERYTESTKIT_H

#include <string>
#include <vector>

#include "TestDatabase.h"

// Helpers for the GM handler suites: databases of their own with the tables
// of the sample game, log and GM log databases, and the dmr.json that points
// the handlers at them. Owner's thread.
namespace GMQueryTestKit {

// A database created empty on construction and dropped on destruction, with
// copies (LIKE) of the named tables of `source`. Names are per suite, so
// that suites running side by side never share one.
class ScratchDatabase {
public:
    ScratchDatabase(const std::string& name, const std::string& source, const std::vector<std::string>& tables);
    ~ScratchDatabase();

    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return mName; }
    // Runs statements in this database; records a test failure on error.
    bool run(const std::string& sql);
    std::vector<std::vector<std::string>> query(const std::string& sql);

private:
    std::string mName;
    TestDatabase::RawSession mSession;
};

// One database link of dmr.json.
struct Link {
    std::string database;
    std::vector<int> serverIDs;
    // 0: the test server's port. A port where nothing listens makes a link
    // that cannot be reached.
    int port = 0;
};

// The text of a dmr.json whose GM section uses these links.
std::string dmrJson(const std::vector<Link>& game, const std::vector<Link>& logNormal, const Link& gmLog,
                    int httpPort = 0, int serverPort = 0, const std::string& key = "test-key");
// dmrJson's GM port takes no caller (its ValidHost list is empty): this lets
// callers on 127.0.0.1 in, for a program that is sent real requests.
void acceptLocalCallers(std::string& config);

// Switches the process to a fresh temporary folder holding `files` (name,
// content) and back on destruction: the configuration reads dmr.json from
// the working folder.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::vector<std::pair<std::string, std::string>>& files);
    ~WorkingFolder();

    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::string mPrevious;
    std::string mFolder;
};

// The suffix "YYYY_MM_DD" of the local day of `time`.
std::string daySuffix(long time);

// Creates the daily log table of the day of `time` in `database` (like the
// sample log database's template), empty.
bool createDayTable(ScratchDatabase& database, long time);

}  // namespace GMQueryTestKit

#endif
