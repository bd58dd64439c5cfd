/*
 * Checks rounding to two and four decimals, and the text helpers that count UTF-16 units, change
 * case and trim. The rounding cases compare exact doubles, so they fix the result to the last bit.
 */
#include "utils/extensions.h"
#include "utils/text.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvena;

TEST(HalfRoundUp, RoundsTheFloatingPointProduct)
{
    struct Case { double value; double two; double four; };
    // The product decides, not the decimal text: 2.675 * 100 comes out as 267.5 and rounds up to
    // 2.68, while 1.005 * 100 falls just under 100.5 and gives 1.0.
    const Case cases[] = {
        {0.125, 0.13, 0.125}, {2.675, 2.68, 2.675}, {1.005, 1.0, 1.005}, {8.325, 8.32, 8.325}, {4.015, 4.01, 4.015},
        {-1.238, -1.23, -1.238}, {-0.125, -0.12, -0.125}, {10.0, 10.0, 10.0}, {0.00005, 0.0, 0.0001},
        {0.12345, 0.12, 0.1235}, {0.00015, 0.0, 0.0001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DoubleExtension::halfRoundUp2(c.value), c.two);
        EXPECT_EQ(DoubleExtension::halfRoundUp4(c.value), c.four);
    }
    // Products of 2^52 and beyond are whole numbers already, and from 2^63 on no 64-bit integer
    // holds them: the value comes back as it is, its sign kept.
    for (const double value : {-1e300, 1e300, 9.3e16, -9.3e16, -9.3e14, 4.6e15}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(DoubleExtension::halfRoundUp2(value), value * 100.0 / 100.0);
        EXPECT_EQ(DoubleExtension::halfRoundUp4(value), value * 10000.0 / 10000.0);
        EXPECT_EQ(std::signbit(DoubleExtension::halfRoundUp4(value)), std::signbit(value));
    }
    // Here the product overflows to infinity, so the value itself is expected instead of the
    // formula used in the loop.
    EXPECT_EQ(DoubleExtension::halfRoundUp4(-1.7e308), -1.7e308);
    EXPECT_THROW((void)DoubleExtension::halfRoundUp2(std::nan("")), std::domain_error);
    EXPECT_THROW((void)DoubleExtension::halfRoundUp4(INFINITY), std::domain_error);
}

TEST(Text, CountsUtf16UnitsAndMapsCase)
{
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    // Five letters, though they take ten bytes in UTF-8.
    EXPECT_EQ(utf16Length("Ђорђе"), 5u);
    EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80"), 3u); // one character outside the BMP counts two
    EXPECT_EQ(toUpper("ђa"), "Ђ" "A");
    EXPECT_EQ(toLower("WireTransfer"), "wiretransfer");
    EXPECT_EQ(trim(" \t x y \n"), "x y");
}
