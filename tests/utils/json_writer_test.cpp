/*
 * Checks how numbers and JSON are written and how parsing limits its input. Numbers are compared
 * as exact text and read back, documents are written in insertion order or parsed and written
 * again, and nesting is tried on both sides of maxJsonDepth.
 */
#include "utils/json_writer.h"
#include "models/exceptions/app_exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace korvena;

TEST(NumberToText, FollowsEcmaScriptLayoutWithPointZeroForWholeNumbers)
{
    struct Case { double value; const char *expected; };
    // Plain digits are used from 0.000001 up to below 1e21, an exponent outside that range. Whole
    // numbers in the plain form get ".0", which keeps them apart from integers.
    const Case cases[] = {
        {2.0, "2.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {-3.0, "-3.0"}, {0.1, "0.1"}, {0.125, "0.125"},
        {0.30000000000000004, "0.30000000000000004"}, {121.01, "121.01"}, {0.000001, "0.000001"},
        {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {-2.5e-8, "-2.5e-8"}, {1e21, "1e+21"}, {1.5e300, "1.5e+300"},
        {123456789012345680000.0, "123456789012345680000.0"}, {999999999999.99, "999999999999.99"},
        {5e-324, "5e-324"}, {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(numberToText(c.value), c.expected);
        // The text must read back as the same double. The sign of -0.0 is checked by the text
        // alone, since -0.0 == 0.0.
        EXPECT_EQ(std::strtod(c.expected, nullptr), c.value);
    }
    EXPECT_THROW((void)numberToText(std::nan("")), std::domain_error);
    EXPECT_THROW((void)numberToText(std::numeric_limits<double>::infinity()), std::domain_error);
}

TEST(WriteJson, KeepsKeyOrderIntegersAndUtf8)
{
    Json json;
    json["b"] = 1;
    json["a"] = 2.0;
    json["text"] = "\"Ђ\"\\\n\x01/";
    // The last number is 2^64 - 1, which fits only an unsigned 64-bit integer.
    json["list"] = Json::array({nullptr, true, false, 1e-7, -5, std::uint64_t{18446744073709551615ULL}});
    json["empty"] = Json::object();
    EXPECT_EQ(writeJson(json),
              R"({"b":1,"a":2.0,"text":"\"Ђ\"\\\n\u0001/","list":[null,true,false,1e-7,-5,18446744073709551615],"empty":{}})");
}

TEST(WriteJson, ParsedNumbersKeepTheirKind)
{
    // An exponent makes a number floating point, so 1E2 comes back as 100.0, not 100.
    EXPECT_EQ(writeJson(parseJson(R"({"i":1,"f":1.0,"e":1E2,"n":-0.5})")), R"({"i":1,"f":1.0,"e":100.0,"n":-0.5})");
}

TEST(ParseJson, RefusesNestingDeeperThanAnyRecord)
{
    const auto nested = [](int depth, const char *open, const char *close, const std::string &inner) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    EXPECT_EQ(writeJson(parseJson(nested(maxJsonDepth, "[", "]", "1"))), nested(maxJsonDepth, "[", "]", "1"));
    // The inner array counts as a level too: maxJsonDepth - 1 objects around it reach the limit
    // exactly, and one more object below exceeds it.
    EXPECT_NO_THROW((void)parseJson(nested(maxJsonDepth - 1, R"({"a":)", "}", "[]")));
    for (const std::string &text : {nested(maxJsonDepth + 1, "[", "]", ""), nested(maxJsonDepth, R"({"a":)", "}", "[]"),
                                    nested(100000, "[", "]", ""), nested(100000, R"({"a":)", "}", "1")}) {
        // Only the start is shown, because some of these texts are hundreds of thousands of
        // characters long.
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_THROW((void)parseJson(text), FormatException);
    }
}
