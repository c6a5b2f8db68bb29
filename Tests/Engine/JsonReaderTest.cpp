/*
 * Checks Engine::readJson from the caller's side. A good document is read despite a leading
 * comment and trailing text. Deep nesting, malformed text and empty input each return false, leave
 * the output value null and, where an error string is passed, fill it.
 */
#include <gtest/gtest.h>

#include <string>

#include "JsonReader.h"

namespace {

TEST(JsonReader, ReadsObjectsArraysAndComments)
{
    Json::Value root;
    ASSERT_TRUE(Engine::readJson("// sample\n{\"a\":[1,\"x\"],\"b\":{\"c\":true}} trailing", &root));
    EXPECT_EQ(1, root["a"][0].asInt());
    EXPECT_EQ("x", root["a"][1].asString());
    EXPECT_TRUE(root["b"]["c"].asBool());
}

// Nesting past JsonCpp's stack limit makes the library throw; the reader must
// turn that into a plain "does not parse" and leave nothing half-read.
TEST(JsonReader, DeepNestingIsRefusedNotThrown)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"arrays", std::string(1002, '[')},
        {"objects",
         [] {
             std::string text;
             for (int i = 0; i < 1500; ++i)
                 text += "{\"a\":";
             return text;
         }()},
        {"closed arrays", std::string(5000, '[') + std::string(5000, ']')},
    };
    for (const Case& c : cases) {
        // Starting at 7 rather than null lets the null check below show that a refused parse
        // resets the output.
        Json::Value root(7);
        std::string errors;
        EXPECT_FALSE(Engine::readJson(c.text, &root, &errors)) << c.name;
        EXPECT_TRUE(root.isNull()) << c.name;
        EXPECT_FALSE(errors.empty()) << c.name;
    }
}

TEST(JsonReader, MalformedAndEmptyTextDoNotParse)
{
    for (const char* text : {"", "{", "{\"a\":}", "nul", "[1,,2]"}) {
        Json::Value root(1);
        EXPECT_FALSE(Engine::readJson(text, &root)) << text;
        EXPECT_TRUE(root.isNull()) << text;
    }
    Json::Value root;
    // The overload taking two text pointers before the value refuses a null range.
    EXPECT_FALSE(Engine::readJson(nullptr, nullptr, &root));
}

}  // namespace
