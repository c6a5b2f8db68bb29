/*
 * Pins Amount's two parsers with tables of cases. parse() finds the leading decimal number where
 * atof would find it. It then scales the number exactly to units, tenths or hundredths, cutting
 * off further digits, so that sums such as 19.99 never lose a cent. parseWhole() reads text the
 * way atoi does. Both report a status: out of range above the Int32 maximum, negative, not finite,
 * hexadecimal, or no number. The tables show that every refusal leaves money at 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "Amount.h"

namespace {

// One row of the table: the text, the scale asked for, and the status and money expected.
struct AmountCase {
    const char* text;
    Amount::Scale scale;
    Amount::Status status;
    Engine::Int32 money;
};

// Label printed on failure; the scale is shown as its numeric value.
std::string show(const AmountCase& c)
{
    return std::string("amount \"") + c.text + "\" at scale " + std::to_string(c.scale);
}

TEST(Amount, ScalesDecimalTextExactlyAndTruncates)
{
    // Digits past the scale are cut, never rounded. "6.5" is 65 at tenths and 6 at units, and
    // "0.999" at hundredths is 99. At the edge, "21474836.47" is exactly the Int32 maximum, while
    // one cent more is out of range.
    const AmountCase cases[] = {
        // The sums that lose a cent through a double.
        {"0.29", Amount::AS_Hundredths, Amount::AS_Ok, 29},
        {"19.99", Amount::AS_Hundredths, Amount::AS_Ok, 1999},
        {"0.57", Amount::AS_Hundredths, Amount::AS_Ok, 57},
        {"1.13", Amount::AS_Hundredths, Amount::AS_Ok, 113},
        {"6", Amount::AS_Hundredths, Amount::AS_Ok, 600},
        {"6.5", Amount::AS_Hundredths, Amount::AS_Ok, 650},
        {"6.5", Amount::AS_Tenths, Amount::AS_Ok, 65},
        {"6.5", Amount::AS_Units, Amount::AS_Ok, 6},
        {"19.99", Amount::AS_Units, Amount::AS_Ok, 19},
        {"0.999", Amount::AS_Hundredths, Amount::AS_Ok, 99},
        {"0.001", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        {"600", Amount::AS_Units, Amount::AS_Ok, 600},
        {".5", Amount::AS_Hundredths, Amount::AS_Ok, 50},
        {"5.", Amount::AS_Hundredths, Amount::AS_Ok, 500},
        {"007.10", Amount::AS_Hundredths, Amount::AS_Ok, 710},
        {"+3", Amount::AS_Hundredths, Amount::AS_Ok, 300},
        {"0", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        {"-0", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        {"-0.00", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        // atof's reading: white space first, trailing garbage ignored.
        {" \t\n12.5", Amount::AS_Hundredths, Amount::AS_Ok, 1250},
        {"6yuan", Amount::AS_Hundredths, Amount::AS_Ok, 600},
        {"1.2.3", Amount::AS_Hundredths, Amount::AS_Ok, 120},
        {"6e", Amount::AS_Hundredths, Amount::AS_Ok, 600},
        {"6e+", Amount::AS_Hundredths, Amount::AS_Ok, 600},
        {"0x", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        // Exponents.
        {"1e2", Amount::AS_Hundredths, Amount::AS_Ok, 10000},
        {"1.5E1", Amount::AS_Units, Amount::AS_Ok, 15},
        {"1999e-2", Amount::AS_Hundredths, Amount::AS_Ok, 1999},
        {"29e-4", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        {"1e-999999999999", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        {"0e999999999999", Amount::AS_Hundredths, Amount::AS_Ok, 0},
        // The 32-bit edge.
        {"21474836.47", Amount::AS_Hundredths, Amount::AS_Ok, 2147483647},
        {"21474836.479", Amount::AS_Hundredths, Amount::AS_Ok, 2147483647},
        {"2147483647", Amount::AS_Units, Amount::AS_Ok, 2147483647},
        {"0000000000002147483647", Amount::AS_Units, Amount::AS_Ok, 2147483647},
        {"21474836.48", Amount::AS_Hundredths, Amount::AS_OutOfRange, 0},
        {"2147483648", Amount::AS_Units, Amount::AS_OutOfRange, 0},
        {"99999999999", Amount::AS_Units, Amount::AS_OutOfRange, 0},
        {"1e10", Amount::AS_Units, Amount::AS_OutOfRange, 0},
        {"1e999999999999", Amount::AS_Hundredths, Amount::AS_OutOfRange, 0},
        // Refused outright.
        {"-1", Amount::AS_Hundredths, Amount::AS_Negative, 0},
        {"-0.001", Amount::AS_Hundredths, Amount::AS_Negative, 0},
        {" -6", Amount::AS_Units, Amount::AS_Negative, 0},
        {"inf", Amount::AS_Hundredths, Amount::AS_NotFinite, 0},
        {"-INF", Amount::AS_Hundredths, Amount::AS_NotFinite, 0},
        {"Infinity", Amount::AS_Hundredths, Amount::AS_NotFinite, 0},
        {"nan", Amount::AS_Hundredths, Amount::AS_NotFinite, 0},
        {"NaN(1)", Amount::AS_Hundredths, Amount::AS_NotFinite, 0},
        {"0x1A", Amount::AS_Hundredths, Amount::AS_NotDecimal, 0},
        {"0X.8p1", Amount::AS_Hundredths, Amount::AS_NotDecimal, 0},
        // No number at all reads as 0, as atof gives it.
        {"", Amount::AS_Hundredths, Amount::AS_NoNumber, 0},
        {"abc", Amount::AS_Hundredths, Amount::AS_NoNumber, 0},
        {".", Amount::AS_Hundredths, Amount::AS_NoNumber, 0},
        {"-", Amount::AS_Hundredths, Amount::AS_NoNumber, 0},
        {"e5", Amount::AS_Hundredths, Amount::AS_NoNumber, 0},
        {"in", Amount::AS_Hundredths, Amount::AS_NoNumber, 0},
    };
    for (const AmountCase& c : cases) {
        // Seeded with a value no case expects, so each case proves that the parser wrote money,
        // including 0 on every refusal.
        Engine::Int32 money = -12345;
        EXPECT_EQ(c.status, Amount::parse(c.text, c.scale, money)) << show(c);
        EXPECT_EQ(c.money, money) << show(c);
    }
}

TEST(Amount, ReadsAmountsWithVeryLongDigitStrings)
{
    // A 1 MiB body can carry a long amount; the fraction is dropped exactly and
    // the integer part still counts toward the range.
    std::string longFraction = "12.34" + std::string(100000, '9');
    Engine::Int32 money = 0;
    EXPECT_EQ(Amount::AS_Ok, Amount::parse(longFraction, Amount::AS_Hundredths, money));
    EXPECT_EQ(1234, money);

    // 100000 leading zeros, then a 1 followed by 20 zeros, which is 10^20 units. The zeros do not
    // hide the size.
    std::string longInteger = std::string(100000, '0') + "1" + std::string(20, '0');
    // money still holds 1234 from the first parse, so the 0 check below shows that the refusal
    // cleared it.
    EXPECT_EQ(Amount::AS_OutOfRange, Amount::parse(longInteger, Amount::AS_Units, money));
    EXPECT_EQ(0, money);
}

// parseWhole stops at the first character that cannot extend an integer: "+12.99" gives 12, "1e3"
// gives 1 and "0x10" gives 0. Text without a leading digit, such as ".5" or "- 5", is no number. A
// minus sign is reported before size, so a huge negative number counts as negative rather than out
// of range.
TEST(Amount, WholeNumbersAreReadAsAtoiReadsThem)
{
    const struct {
        std::string text;
        Amount::Status status;
        Engine::Int32 money;
    } cases[] = {
        {"600", Amount::AS_Ok, 600},
        {"  +12.99", Amount::AS_Ok, 12},
        {"1e3", Amount::AS_Ok, 1},
        {"0x10", Amount::AS_Ok, 0},
        {"007", Amount::AS_Ok, 7},
        {"2147483647", Amount::AS_Ok, 2147483647},
        {"-0", Amount::AS_Ok, 0},
        {"2147483648", Amount::AS_OutOfRange, 0},
        {"99999999999999999999", Amount::AS_OutOfRange, 0},
        {"-1", Amount::AS_Negative, 0},
        {"-99999999999999999999", Amount::AS_Negative, 0},
        {"", Amount::AS_NoNumber, 0},
        {"abc", Amount::AS_NoNumber, 0},
        {"- 5", Amount::AS_NoNumber, 0},
        {".5", Amount::AS_NoNumber, 0},
    };
    for (const auto& c : cases) {
        Engine::Int32 money = -12345;
        EXPECT_EQ(c.status, Amount::parseWhole(c.text, money)) << '"' << c.text << '"';
        EXPECT_EQ(c.money, money) << '"' << c.text << '"';
    }
}

}  // namespace
