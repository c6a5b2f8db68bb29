// The exact-decimal amount reader on any text. Beyond memory safety:
// - money is 0 unless the text is accepted, and never negative;
// - the three scales agree: truncating 100x / 10 gives 10x, 10x / 10 gives x;
// - a plain decimal ("123.4567", no sign, exponent or spaces) gives exactly
//   what integer arithmetic on its digits gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Amount.h"
#include "FuzzCheck.h"

namespace {

bool isPlainDecimal(const std::string& text, size_t& point)
{
    point = text.find('.');
    if (text.empty() || text.size() > 30 || point == 0) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != point && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

// money = integer part * 10^scale + the first `scale` fraction digits.
bool expectedMoney(const std::string& text, size_t point, int scale, int64_t& money)
{
    const std::string integerPart = point == std::string::npos ? text : text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    money = 0;
    for (char c : integerPart) {
        money = money * 10 + (c - '0');
        if (money > INT32_MAX) {
            return false;
        }
    }
    for (int i = 0; i < scale; ++i) {
        money = money * 10 + (i < static_cast<int>(fraction.size()) ? fraction[static_cast<size_t>(i)] - '0' : 0);
        if (money > INT32_MAX) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Amount::Scale scales[] = {Amount::AS_Units, Amount::AS_Tenths, Amount::AS_Hundredths};
    Engine::Int32 money[3] = {-1, -1, -1};
    Amount::Status status[3];
    for (int i = 0; i < 3; ++i) {
        status[i] = Amount::parse(text, scales[i], money[i]);
        FUZZ_CHECK(money[i] >= 0);
        FUZZ_CHECK(status[i] == Amount::AS_Ok || money[i] == 0);
        FUZZ_CHECK(Amount::describe(status[i]) != nullptr);
    }
    if (status[1] == Amount::AS_Ok && status[2] == Amount::AS_Ok) {
        FUZZ_CHECK(money[2] / 10 == money[1]);
    }
    if (status[0] == Amount::AS_Ok && status[1] == Amount::AS_Ok) {
        FUZZ_CHECK(money[1] / 10 == money[0]);
    }
    // A larger scale never accepts what a smaller one refused as out of range.
    for (int i = 0; i < 2; ++i) {
        if (status[i] == Amount::AS_OutOfRange) {
            FUZZ_CHECK(status[i + 1] == Amount::AS_OutOfRange);
        }
    }

    size_t point = 0;
    if (isPlainDecimal(text, point)) {
        for (int i = 0; i < 3; ++i) {
            int64_t expected = 0;
            if (expectedMoney(text, point, i, expected)) {
                FUZZ_CHECK(status[i] == Amount::AS_Ok && money[i] == expected);
            } else {
                FUZZ_CHECK(status[i] == Amount::AS_OutOfRange);
            }
        }
    }
    return 0;
}
