#include "Amount.h"

#include <cctype>
#include <limits>

namespace {

const Engine::Int64 kMaxMoney = std::numeric_limits<Engine::Int32>::max();
// Ten decimal digits hold every 32-bit value; longer integer parts are out of
// range whatever they say.
const Engine::Int64 kMaxMoneyDigits = 10;
// Exponents are clamped here while read: far beyond any amount, far below the
// 64-bit limit even when added to the length of a 1 MiB digit string.
const Engine::Int64 kExponentClamp = 1000000000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// True when text at pos starts with word, in any letter case.
bool startsWithNoCase(const std::string& text, size_t pos, const char* word)
{
    for (size_t i = 0; word[i] != '\0'; ++i) {
        if (pos + i >= text.size() || std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) {
            return false;
        }
    }
    return true;
}

// Where the number of text starts: after leading white space and an optional
// sign, which sets negative.
size_t skipSpaceAndSign(const std::string& text, bool& negative)
{
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    return pos;
}

}  // namespace

Amount::Status Amount::parse(const std::string& text, Scale scale, Engine::Int32& money)
{
    money = 0;
    bool negative = false;
    size_t pos = skipSpaceAndSign(text, negative);
    if (startsWithNoCase(text, pos, "inf") || startsWithNoCase(text, pos, "nan")) {
        return AS_NotFinite;
    }
    // atof reads "0x1A" as 26; no channel sends such amounts, and reading only
    // its "0" would credit a different sum than the channel meant.
    if (pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        (isHexDigit(text[pos + 2]) || (text[pos + 2] == '.' && pos + 3 < text.size() && isHexDigit(text[pos + 3])))) {
        return AS_NotDecimal;
    }

    // The number is mantissa * 10^exponent, mantissa being every digit read.
    std::string mantissa;
    Engine::Int64 exponent = 0;
    bool anyDigit = false;
    while (pos < text.size() && isDigit(text[pos])) {
        mantissa += text[pos++];
        anyDigit = true;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && isDigit(text[pos])) {
            mantissa += text[pos++];
            --exponent;
            anyDigit = true;
        }
    }
    if (!anyDigit) {
        return AS_NoNumber;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        size_t at = pos + 1;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            negativeExponent = text[at] == '-';
            ++at;
        }
        // Without a digit the "e" is not part of the number.
        if (at < text.size() && isDigit(text[at])) {
            Engine::Int64 written = 0;
            while (at < text.size() && isDigit(text[at])) {
                if (written < kExponentClamp) {
                    written = written * 10 + (text[at] - '0');
                }
                ++at;
            }
            exponent += negativeExponent ? -written : written;
        }
    }
    exponent += static_cast<Engine::Int64>(scale);

    size_t firstNonZero = mantissa.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        return AS_Ok;  // zero, "-0" included
    }
    if (negative) {
        return AS_Negative;
    }
    mantissa.erase(0, firstNonZero);

    // Digits of the integer part of mantissa * 10^exponent; the rest is the
    // fraction that truncation drops.
    Engine::Int64 integerDigits = static_cast<Engine::Int64>(mantissa.size()) + exponent;
    if (integerDigits > kMaxMoneyDigits) {
        return AS_OutOfRange;
    }
    Engine::Int64 value = 0;
    for (Engine::Int64 i = 0; i < integerDigits; ++i) {
        int digit = i < static_cast<Engine::Int64>(mantissa.size()) ? mantissa[i] - '0' : 0;
        value = value * 10 + digit;
    }
    if (value > kMaxMoney) {
        return AS_OutOfRange;
    }
    money = static_cast<Engine::Int32>(value);
    return AS_Ok;
}

Amount::Status Amount::parseWhole(const std::string& text, Engine::Int32& money)
{
    money = 0;
    bool negative = false;
    size_t pos = skipSpaceAndSign(text, negative);
    if (pos >= text.size() || !isDigit(text[pos])) {
        return AS_NoNumber;
    }
    Engine::Int64 value = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > kMaxMoney) {
            return negative ? AS_Negative : AS_OutOfRange;
        }
    }
    if (value == 0) {
        return AS_Ok;  // "-0" included
    }
    if (negative) {
        return AS_Negative;
    }
    money = static_cast<Engine::Int32>(value);
    return AS_Ok;
}

const char* Amount::describe(Status status)
{
    switch (status) {
    case AS_Ok:
        return "ok";
    case AS_NoNumber:
        return "no number";
    case AS_Negative:
        return "negative";
    case AS_NotFinite:
        return "not a finite number";
    case AS_NotDecimal:
        return "not a decimal number";
    case AS_OutOfRange:
        return "out of range";
    }
    return "unknown";
}
