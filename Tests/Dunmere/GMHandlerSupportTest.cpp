// What the GM handler families share: request members read with the types
// they may have, statement texts that are never sent cut short, and text
// columns taken as a fixed buffer holds them.
#include <gtest/gtest.h>

#include <json/json.h>

#include <string>

#include "GMHandlerSupport.h"
#include "TestDatabase.h"

using namespace GMHandlerSupport;

TEST(GMHandlerSupport, MembersReadWithTheirTypes)
{
    Json::Value request;
    Json::Reader().parse("{\"i\":7,\"neg\":-2147483648,\"yes\":true,\"no\":false,\"real\":2.9,\"minus\":-2.9,"
                         "\"big\":2147483648,\"text\":\"t\",\"list\":[1],\"object\":{},\"null\":null}",
                         request);
    struct Case {
        const char* key;
        bool ok;
        Engine::Int32 value;
    };
    const Case integers[] = {
        {"i", true, 7},      {"neg", true, -2147483647 - 1},
        {"yes", true, 1},    {"no", true, 0},
        {"real", false, 0},  {"minus", false, 0},
        {"absent", true, 0}, {"null", true, 0},
        {"big", false, 0},   {"text", false, 0},
        {"list", false, 0},  {"object", false, 0},
    };
    for (const Case& c : integers) {
        SCOPED_TRACE(c.key);
        if (c.ok) {
            EXPECT_EQ(c.value, readInteger(request, c.key));
        } else {
            EXPECT_THROW(readInteger(request, c.key), std::runtime_error);
        }
    }
    EXPECT_EQ("t", readString(request, "text"));
    EXPECT_EQ("", readString(request, "absent"));
    EXPECT_EQ("true", readString(request, "yes"));
    for (const char* key : {"i", "real", "list", "object"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(readString(request, key), std::runtime_error);
    }
}

TEST(GMHandlerSupport, StatementPiecesThatDoNotFitSpoilTheText)
{
    // Pieces of at most 7 bytes, a text of at most 15.
    StatementText text(16, 8);
    text.appendHead("SELECT");
    text.append(" %s", "abcdef");  // 7 bytes: fits
    EXPECT_TRUE(text.fits());
    EXPECT_EQ("SELECT abcdef", text.text());
    text.append("%d", 42);  // 15 bytes in all: the most that fits
    EXPECT_TRUE(text.fits());
    text.append("%d", 4);  // one too many
    EXPECT_FALSE(text.fits());
    EXPECT_EQ("", text.text());

    StatementText piece(100, 8);
    piece.append(" %s", "abcdefg");  // 8 bytes: cut by its buffer
    EXPECT_FALSE(piece.fits());

    GeneratedStatement generated;
    generated.append("%s", std::string(511, 'x').c_str());
    EXPECT_EQ(511u, generated.text().size());
    generated.append("%s", std::string(512, 'x').c_str());
    EXPECT_EQ("", generated.text());
}

// A text column is taken as a buffer of the given size holds it: cut to one
// byte less, ended at a zero byte, and empty for NULL.
TEST(GMHandlerSupport, TextColumnsAreCutToTheirBuffer)
{
    TestDatabase::DatabasePtr connection = TestDatabase::connect("gmlog");
    ASSERT_TRUE(connection);
    TestDatabase::StatementPtr statement(
        connection->prepareStatement("SELECT 'abcdef', CAST(NULL AS CHAR(8)), CONCAT('ab', CHAR(0), 'cd'), ''"));
    ASSERT_TRUE(statement);
    TestDatabase::ResultSetPtr rows(statement->executeQuery());
    ASSERT_TRUE(rows && rows->bindResult() && rows->hasResult());
    struct Case {
        Engine::Int32 column;
        size_t size;
        const char* text;
    };
    const Case cases[] = {
        {0, 64, "abcdef"}, {0, 7, "abcdef"}, {0, 6, "abcde"}, {0, 2, "a"},
        {0, 1, ""},        {1, 64, ""},      {2, 64, "ab"},   {3, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " in " + std::to_string(c.size));
        EXPECT_EQ(c.text, textColumn(*rows, c.column, c.size));
    }
}
