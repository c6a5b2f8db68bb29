// dmr.json as the GM server reads it: the start-up load, the reload on the
// signal (swapped in whole or not at all) and the link lookups by server ID.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "CaptureStdout.h"
#include "DunmereConfig.h"

namespace {

// The link record that getDBLinkinfo appends and getGMDBLinkinfo fills.
typedef DunmereConfig::DBlinkinfo Link;

// Runs each test in a fresh working folder, where the loads look for dmr.json.
class DunmereConfigTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX with a unique name and creates the folder. The former working
    // folder is saved for TearDown to return to.
    void SetUp() override
    {
        char pattern[] = "/tmp/dunmere-config-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
        ASSERT_NE(nullptr, getcwd(mSaved, sizeof(mSaved)));
        ASSERT_EQ(0, chdir(mFolder.c_str()));
    }

    // Returns to the saved folder before removing the test's own. rmdir only removes an empty
    // folder, so dmr.json goes first.
    void TearDown() override
    {
        ASSERT_EQ(0, chdir(mSaved));
        unlink((mFolder + "/dmr.json").c_str());
        rmdir(mFolder.c_str());
    }

    // Truncates, so each call replaces the whole file. The temporary stream closes at the end of
    // the statement, before any load reads the file.
    void write(const std::string& text) { std::ofstream("dmr.json", std::ios::trunc) << text; }

    // The key is copied out while the config's lock is held.
    std::string key(const DunmereConfig& config)
    {
        config.lock();
        std::string text = config.getKey();
        config.unlock();
        return text;
    }

    // Host names come out in map order, which is why the expected lists are sorted.
    std::vector<std::string> hosts(const DunmereConfig& config)
    {
        config.lock();
        std::map<std::string, Engine::Int32> map = config.getValidHosts();
        config.unlock();
        std::vector<std::string> out;
        for (const auto& entry : map) {
            out.push_back(entry.first);
        }
        return out;
    }

    std::string mFolder;
    // Starts as '.', so TearDown's chdir succeeds even when SetUp stopped before getcwd.
    char mSaved[4096] = ".";
};

// One link object with user u, password p and port 3306. ServerID is left out when ids is empty,
// giving a link that names no server.
std::string link(const std::string& host, const std::string& db, const std::string& ids)
{
    return "{\"Hostname\": \"" + host + "\", \"Username\": \"u\", \"Password\": \"p\", \"Database\": \"" + db +
           "\", \"Hostport\": 3306" + (ids.empty() ? std::string() : ", \"ServerID\": [" + ids + "]") + "}";
}

// A whole dmr.json, including a // comment the parser must accept. Game links: game1 serves
// servers 1 and 2, game2 serves 3, and spare serves none. Log_Normal links: log1 serves 5 and 6,
// log2 serves 6. extraGM is added to the GM object after GMLogDB.
std::string configText(const std::string& hosts, const std::string& key, const std::string& gmdb,
                       const std::string& extraGM = "")
{
    return "{\n  // comments are allowed\n"
           "  \"Server\": {\"MaxClients\": 50, \"ServicePort\": 9200},\n"
           "  \"Http\": {\"ServicePort\": 8081, \"ValidHost\": [" +
           hosts +
           "]},\n"
           "  \"GM\": {\"WorkerNum\": 3, \"Key\": \"" +
           key + "\", \"GMLogDB\": " + link(gmdb, "gmlog", "") + extraGM + ",\n    \"GameDB\": {\"Database\": [" +
           link("g1", "game1", "1, 2") + ", " + link("g2", "game2", "3") + ", " + link("g3", "spare", "") +
           "],\n      \"Log_Normal\": [" + link("l1", "log1", "5, 6") + ", " + link("l2", "log2", "6") + "]}}\n}\n";
}

// Replaces the first occurrence only; from must occur in text.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

// Database names in order, for comparing what a lookup appended.
std::vector<std::string> databases(const std::vector<Link>& links)
{
    std::vector<std::string> out;
    for (const Link& l : links) {
        out.push_back(l.database);
    }
    return out;
}

TEST_F(DunmereConfigTest, StartupLoadReadsEverySection)
{
    write(configText("\"10.0.0.1\", \"127.0.0.1\"", "secret", "gmhost"));
    DunmereConfig config;
    ASSERT_TRUE(config.loadConfig(0));
    EXPECT_EQ(50, config.getMaxClients());
    EXPECT_EQ(9200, config.getServicePort());
    EXPECT_EQ(8081, config.getHttpServicePort());
    EXPECT_EQ(3, config.getWorkNum());
    // After the start-up load, the frame stamp is 0 and the GM log link is not flagged as changed.
    EXPECT_EQ(0u, config.getFramestamp());
    EXPECT_FALSE(config.getGMDBLinkinfoChanged());
    EXPECT_EQ("secret", key(config));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "127.0.0.1"}), hosts(config));
    Link gm;
    ASSERT_TRUE(config.getGMDBLinkinfo(gm));
    EXPECT_EQ("gmhost", gm.hostname);
    EXPECT_EQ("gmlog", gm.database);
    EXPECT_EQ(3306, gm.hostport);
}

TEST_F(DunmereConfigTest, LinkLookupsByServerAndKind)
{
    write(configText("", "k", "gmhost"));
    DunmereConfig config;
    ASSERT_TRUE(config.loadConfig(0));
    struct Case {
        Engine::Int32 id;
        DunmereConfig::DBType type;
        bool found;
        std::vector<std::string> added;
    } cases[] = {
        {2, DunmereConfig::DBT_Game, true, {"game1"}},
        {3, DunmereConfig::DBT_Game, true, {"game2"}},
        // Server 0 is every link of the kind, the one without servers too.
        {0, DunmereConfig::DBT_Game, true, {"game1", "game2", "spare"}},
        // The later link that names a server serves it.
        {6, DunmereConfig::DBT_LogNormal, true, {"log2"}},
        {5, DunmereConfig::DBT_LogNormal, true, {"log1"}},
        {4, DunmereConfig::DBT_Game, false, {}},
        {0, DunmereConfig::DBT_LogChat, false, {}},
        {1, DunmereConfig::DBT_Unknown, false, {}},
    };
    for (const Case& c : cases) {
        // Each lookup starts from a list holding 'earlier'. Lookups append without clearing, and a
        // failed one adds nothing.
        std::vector<Link> links(1);
        links[0].database = "earlier";
        EXPECT_EQ(c.found, config.getDBLinkinfo(c.id, c.type, links)) << c.id << " " << c.type;
        std::vector<std::string> expected{"earlier"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(expected, databases(links)) << c.id << " " << c.type;
    }
}

TEST_F(DunmereConfigTest, ReloadChangesHostsKeyAndLinkAndStampsTheFrame)
{
    write(configText("\"10.0.0.1\"", "old", "gmhost"));
    DunmereConfig config;
    ASSERT_TRUE(config.loadConfig(0));

    write(configText("\"10.0.0.2\", \"10.0.0.3\"", "new", "otherhost"));
    {
        // A reload that applied says so after its first line, and what it took.
        CaptureStdout capture;
        ASSERT_TRUE(config.loadDynamicConfig(12));
        const std::string output = capture.take();
        // The applied line counts spare among the 3 game links, and marks the GM log link changed
        // because it moved from gmhost to otherhost.
        const size_t loading = output.find("[ LOG ][DunmereConfig] Loading dynamic config...\n");
        const size_t applied =
            output.find("[ LOG ][DunmereConfig] Dynamic config applied: 2 GM hosts, GM log u@otherhost:3306/gmlog "
                        "(changed), 3 game, 2 Log_Normal and 0 Log_Chat links.\n");
        ASSERT_NE(std::string::npos, loading) << output;
        EXPECT_NE(std::string::npos, applied) << output;
        EXPECT_LT(loading, applied) << output;
    }
    EXPECT_EQ(12u, config.getFramestamp());
    EXPECT_TRUE(config.getGMDBLinkinfoChanged());
    EXPECT_EQ("new", key(config));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2", "10.0.0.3"}), hosts(config));
    Link gm;
    config.getGMDBLinkinfo(gm);
    EXPECT_EQ("otherhost", gm.hostname);

    // The same link again clears the flag.
    ASSERT_TRUE(config.loadDynamicConfig(20));
    EXPECT_FALSE(config.getGMDBLinkinfoChanged());
    EXPECT_EQ(20u, config.getFramestamp());
}

TEST_F(DunmereConfigTest, ReloadDoesNotTouchPortsOrClientLimit)
{
    write(configText("", "k", "gmhost"));
    DunmereConfig config;
    ASSERT_TRUE(config.loadConfig(0));
    // The new file sets every port and the client limit to 1 and leaves GM empty.
    write("{\"Server\": {\"MaxClients\": 1, \"ServicePort\": 1}, \"Http\": {\"ServicePort\": 1}, \"GM\": {}}");
    ASSERT_TRUE(config.loadDynamicConfig(3));
    EXPECT_EQ(50, config.getMaxClients());
    EXPECT_EQ(9200, config.getServicePort());
    EXPECT_EQ(8081, config.getHttpServicePort());
    // Missing members read as empty.
    EXPECT_EQ("", key(config));
    EXPECT_TRUE(hosts(config).empty());
    EXPECT_EQ(0, config.getWorkNum());
}

// A reload that fails anywhere leaves everything as it was: nothing of a
// half-read file is taken.
TEST_F(DunmereConfigTest, FailedReloadChangesNothing)
{
    // Each case starts from a fresh config loaded from this file.
    const std::string good = configText("\"10.0.0.1\"", "old", "gmhost");
    struct Case {
        const char* what;
        std::string text;
        const char* line;
    } cases[] = {
        {"not JSON", "{\"GM\": ", "Config format error: "},
        {"host not a text", configText("\"10.0.0.9\", 7", "new", "otherhost"), "Update valid hosts failed."},
        {"hosts not a list", "{\"Http\": {\"ValidHost\": \"10.0.0.9\"}}", "Update valid hosts failed."},
        {"key not a text", configText("\"10.0.0.9\"", "new", "otherhost", ", \"Key\": 5"),
         "Update GMSystem config failed."},
        {"server ID not an integer", replaced(good, "[1, 2]", "[\"1\", 2]"), "Update GMSystem config failed."},
        {"link list not a list", replaced(good, "\"Log_Normal\": [", "\"Log_Normal\": 5, \"x\": ["),
         "Update GMSystem config failed."},
    };
    for (const Case& c : cases) {
        write(good);
        DunmereConfig config;
        ASSERT_TRUE(config.loadConfig(0));
        write(c.text);
        CaptureStdout capture;
        EXPECT_FALSE(config.loadDynamicConfig(5)) << c.what;
        std::string output = capture.take();
        EXPECT_NE(std::string::npos, output.find(c.line)) << c.what << ": " << output;
        // No part of the applied line appears.
        EXPECT_EQ(std::string::npos, output.find("applied")) << c.what << ": " << output;
        EXPECT_EQ(0u, config.getFramestamp()) << c.what;
        EXPECT_EQ("old", key(config)) << c.what;
        // In the key case the new hosts list is valid, yet the old list stays. So a failure later
        // in the reload discards its earlier parts too.
        EXPECT_EQ(std::vector<std::string>{"10.0.0.1"}, hosts(config)) << c.what;
        std::vector<Link> links;
        // Server 1 is still found among the old game links.
        EXPECT_TRUE(config.getDBLinkinfo(1, DunmereConfig::DBT_Game, links)) << c.what;
        Link gm;
        config.getGMDBLinkinfo(gm);
        EXPECT_EQ("gmhost", gm.hostname) << c.what;
    }
}

TEST_F(DunmereConfigTest, StartupLoadFailures)
{
    struct Case {
        const char* what;
        const char* text;
        const char* line;
    } cases[] = {
        {"port not an integer", "{\"Server\": {\"ServicePort\": \"9200\"}}", "Config format error: "},
        {"port out of range", "{\"Http\": {\"ServicePort\": 70000}}", "Config format error: "},
        {"section not an object", "{\"GM\": []}", "Load GMSystem config failed."},
        {"link not an object", "{\"GM\": {\"GMLogDB\": 3}}", "Load GMSystem config failed."},
        {"hosts not texts", "{\"Http\": {\"ValidHost\": [[1]]}}", "Load valid hosts failed."},
        {"not an object", "[1, 2]", "Config format error: "},
    };
    for (const Case& c : cases) {
        // Each case writes a file that fails the start-up load, paired with the line the load
        // prints.
        write(c.text);
        DunmereConfig config;
        CaptureStdout capture;
        EXPECT_FALSE(config.loadConfig(0)) << c.what;
        std::string output = capture.take();
        EXPECT_NE(std::string::npos, output.find(c.line)) << c.what << ": " << output;
    }
    // With no file at all, the load fails too.
    unlink("dmr.json");
    DunmereConfig config;
    CaptureStdout capture;
    EXPECT_FALSE(config.loadConfig(0));
    EXPECT_NE(std::string::npos, capture.take().find("Load dmr.json failed."));
}

TEST_F(DunmereConfigTest, LookupErrorNamesTheServer)
{
    // Server 0 returned the spare link in LinkLookupsByServerAndKind, where other links named
    // servers. Here the kind's only link names none.
    write("{\"GM\": {\"GameDB\": {\"Database\": [" + link("g", "game", "") + "]}}}");
    DunmereConfig config;
    ASSERT_TRUE(config.loadConfig(0));
    CaptureStdout capture;
    std::vector<Link> links;
    // A kind whose links name no server indexes nothing, even for server 0.
    EXPECT_FALSE(config.getDBLinkinfo(0, DunmereConfig::DBT_Game, links));
    EXPECT_NE(std::string::npos, capture.take().find("Can not find DB info by serverID = 0."));
    // The failed lookup leaves the list empty.
    EXPECT_TRUE(links.empty());
}

}  // namespace
