/*
 * Checks Engine::writeJson. Output is one compact line ending in a newline, and object keys come
 * out in byte order, so "B" precedes "a". Quotes, backslashes and control bytes are escaped while
 * bytes above 0x7f are copied as they are, and text read back with JsonCpp equals the value
 * written.
 */
#include <gtest/gtest.h>

#include "JsonWriter.h"

namespace {

TEST(JsonWriter, CompactSortedAndBytesPassedThrough)
{
    Json::Value v(Json::objectValue);
    v["b"] = 1;
    v["B"] = "x";
    v["a"] = Json::Value(Json::arrayValue);
    v["a"].append(-3);
    v["a"].append(true);
    v["a"].append(Json::Value());
    v["z"] = "\xb2\xe2\xca\xd4 \xe4\xb8\xad";  // GBK and UTF-8 bytes
    v["q"] = "say \"hi\"\\\n\x01";
    v["u"] = Json::UInt64(18446744073709551615ull);
    v["e"] = Json::Value(Json::objectValue);
    EXPECT_EQ("{\"B\":\"x\",\"a\":[-3,true,null],\"b\":1,\"e\":{},\"q\":\"say \\\"hi\\\"\\\\\\n\\u0001\","
              "\"u\":18446744073709551615,\"z\":\"\xb2\xe2\xca\xd4 \xe4\xb8\xad\"}\n",
              Engine::writeJson(v));
}

TEST(JsonWriter, ReadsBackWhatItWrote)
{
    Json::Value v;
    v["Client"] = Json::Value(Json::arrayValue);
    // An empty array is written as [] rather than null.
    EXPECT_EQ("{\"Client\":[]}\n", Engine::writeJson(v));
    v["Client"].append(3);
    v["Client"].append(7);
    v["price"] = 19.5;
    std::string text = Engine::writeJson(v);
    Json::Value back;
    ASSERT_TRUE(Json::Reader().parse(text, back));
    EXPECT_EQ(v, back);
}

}  // namespace
