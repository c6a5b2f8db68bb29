#ifndef CORVEX_AMOUNT_H
#define CORVEX_AMOUNT_H

#include <string>

#include "Types.h"

// Turns the amount text of a channel's notification into the integer money of
// a payment. Channels send decimal text ("19.99"); read through a double, that
// text loses a cent now and then (19.99 * 100 is just below 1999), so the
// digits are scaled as decimal digits and never pass through binary floating
// point. Pure functions: any thread may call them.
class Amount {
public:
    Amount() = delete;

    // How far a channel's unit is below its amount text: money = amount * 10^n.
    enum Scale {
        AS_Units = 0,       // money is the amount itself
        AS_Tenths = 1,      // money is the amount times 10
        AS_Hundredths = 2,  // money is the amount times 100 (yuan to fen)
    };

    enum Status {
        AS_Ok = 0,      // money holds the scaled amount, truncated toward zero
        AS_NoNumber,    // the text does not start with a number (empty included); refused
        AS_Negative,    // a number below zero; refused
        AS_NotFinite,   // "inf", "infinity" or "nan" in any letter case; refused
        AS_NotDecimal,  // a hexadecimal number ("0x..."); refused
        AS_OutOfRange,  // the scaled amount does not fit a 32-bit integer; refused
    };

    // Reads the longest leading part of text that forms a decimal number, the
    // way the C library's atof reads it: leading white space, an optional sign,
    // digits with an optional point, an optional exponent ("e" or "E", sign,
    // digits). Scales it exactly by `scale` and truncates toward zero into
    // money: "0.29" at AS_Hundredths gives 29, "19.99" gives 1999, "6.5" at
    // AS_Units gives 6. money is set on every status (0 when refused).
    static Status parse(const std::string& text, Scale scale, Engine::Int32& money);

    // Reads only the leading integer of text, the way the C library's atoi
    // reads it: leading white space, an optional sign, digits. "12.99" gives
    // 12 and "1e3" gives 1. The statuses are those of parse (never
    // AS_NotFinite or AS_NotDecimal).
    static Status parseWhole(const std::string& text, Engine::Int32& money);

    // Short English description of a status, for log lines.
    static const char* describe(Status status);
};

#endif
