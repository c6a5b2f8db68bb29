/*
 * Checks the mapping between PayType numbers and names both ways: the numbers from 1 below
 * kPayTypeCount convert to names and back, fixed numbers keep fixed names, and names or numbers
 * outside the table fall to PT_Unknown.
 */
#include <gtest/gtest.h>

#include <string>

#include "PayType.h"

TEST(PayType, EveryNamedValueRoundTrips)
{
    // Starting at 1 skips PT_Unknown. A gap in the table shows up here, because its name would be
    // PT_Unknown, and that converts back to PT_Unknown rather than to the value.
    for (int value = 1; value < kPayTypeCount; ++value) {
        const PayType payType = static_cast<PayType>(value);
        const std::string name = convertPayTypeToName(payType);
        EXPECT_EQ(0u, name.rfind("PT_", 0)) << value;
        EXPECT_EQ(payType, convertPayTypeFromName(name.c_str())) << name;
    }
}

TEST(PayType, NumbersKeepTheirNames)
{
    // Game servers and stored rows carry these numbers.
    const struct {
        PayType value;
        const char* name;
    } cases[] = {
        {PT_Internal, "PT_Internal"}, {PT_AppStore, "PT_AppStore"}, {PT_KY, "PT_KY"},     {PT_GI, "PT_GI"},
        {PT_UC, "PT_UCAndroid"},      {PT_CMGEIOS, "PT_CMGEIOS"},   {PT_4399, "PT_4399"}, {PT_49You, "PT_49You"},
        {PT_Tovrel, "PT_Tovrel"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, convertPayTypeToName(c.value)) << static_cast<int>(c.value);
    }
    // These three numbers fix positions across the table, so inserting a value before any of them
    // moves it and fails here.
    EXPECT_EQ(18, static_cast<int>(PT_UC));
    EXPECT_EQ(45, static_cast<int>(PT_4399));
    EXPECT_EQ(82, static_cast<int>(PT_Tovrel));
}

TEST(PayType, UnknownNamesGiveZero)
{
    // Matching is exact. Case, leading or trailing blanks, a shorter or longer name, or the short
    // form PT_UC all miss; only PT_UCAndroid names PT_UC.
    const char* const names[] = {
        "",           "PT_Unknown",   "PT_UC",    "pt_appstore",    "PT_APPSTORE", "PT_AppStore ", " PT_AppStore",
        "PT_AppStor", "PT_AppStoreX", "AppStore", "PT_UCAndroid\t",
    };
    for (const char* name : names) {
        EXPECT_EQ(PT_Unknown, convertPayTypeFromName(name)) << "'" << name << "'";
    }
    // A null name is accepted and gives PT_Unknown.
    EXPECT_EQ(PT_Unknown, convertPayTypeFromName(nullptr));
    EXPECT_EQ(PT_UC, convertPayTypeFromName("PT_UCAndroid"));
}

TEST(PayType, NumbersOutsideTheTableGiveUnknownName)
{
    // 83 is one past PT_Tovrel (82), and negative values lie outside the table too.
    const int values[] = {0, -1, 83, 200, -128};
    for (int value : values) {
        EXPECT_STREQ("PT_Unknown", convertPayTypeToName(static_cast<PayType>(value))) << value;
    }
}
