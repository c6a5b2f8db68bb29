/*
 * Checks Engine::listUnreadKeys, which takes a parsed config and a list of known key patterns and
 * returns one comma-separated line naming each member that no pattern covers. In a pattern, "[]"
 * matches any array element and "*" matches any member name, and a known leaf accepts whatever
 * lies beneath it. A root that is not an object gives an empty line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigKeys.h"
#include "JsonReader.h"

namespace {

// Dotted paths. "[]" stands for any element of an array and "*" for any member name; the config is
// read by Engine::readJson before the keys are listed.
const std::vector<std::string> kKnown = {
    "Server.MaxClients",
    "Server.ServicePort",
    "Http.ServicePort",
    "Http.ValidHost",
    "GM.Key",
    "GM.GameDB.Database[].ServerID",
    "Handlers.*.Callback",
    "Handlers.*.Products",
};

TEST(ConfigKeys, NamesEveryMemberNoEntryReads)
{
    struct Case {
        const char* name;
        const char* text;
        const char* unread;
    };
    // An unknown section is reported once by its own name, not member by member. An array element
    // is named by its index, as in Database[1]. In the "several" case the nested Server.b comes
    // before a and c, so the order of the line is checked too.
    const Case cases[] = {
        {"all known", "{\"Server\":{\"MaxClients\":5,\"ServicePort\":9}}", ""},
        {"misspelt port", "{\"Server\":{\"ServicePrt\":9}}", "Server.ServicePrt"},
        {"misspelt list", "{\"Http\":{\"ValidHosts\":[\"127.0.0.1\"]}}", "Http.ValidHosts"},
        {"unknown section", "{\"Srever\":{\"ServicePort\":9},\"GM\":{\"Key\":\"k\"}}", "Srever"},
        {"any name, checked below", "{\"Handlers\":{\"PT_A\":{\"Calback\":\"/a\"},\"PT_B\":{\"Callback\":\"/b\"}}}",
         "Handlers.PT_A.Calback"},
        {"array elements", "{\"GM\":{\"GameDB\":{\"Database\":[{\"ServerID\":[1]},{\"ServerId\":[2]}]}}}",
         "GM.GameDB.Database[1].ServerId"},
        {"leaf holds anything", "{\"Handlers\":{\"PT_A\":{\"Products\":{\"x\":{\"y\":1}}}}}", ""},
        {"several, one line", "{\"a\":1,\"Server\":{\"b\":2},\"c\":3}", "Server.b, a, c"},
        {"not an object", "[1,2]", ""},
    };
    for (const Case& c : cases) {
        Json::Value root;
        ASSERT_TRUE(Engine::readJson(c.text, &root)) << c.name;
        EXPECT_EQ(c.unread, Engine::listUnreadKeys(root, kKnown)) << c.name;
    }
}

}  // namespace
