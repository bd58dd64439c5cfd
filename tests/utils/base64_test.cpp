/*
 * Checks Base64 both ways: encoding with "=" fill and no line breaks, and strict decoding that
 * returns no value for malformed text.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

using namespace korvena;

TEST(Base64, RoundTripsWithFill)
{
    struct Case { std::string bytes; std::string text; };
    // The last row covers the two special characters: FB FF BF splits into the six-bit values 62,
    // 63, 62, 63, hence "+/+/".
    for (const Case &c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                           {std::string("\xFB\xFF\xBF", 3), "+/+/"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Encode(Bytes(c.bytes.begin(), c.bytes.end())), c.text);
        EXPECT_EQ(base64Decode(c.text), Bytes(c.bytes.begin(), c.bytes.end()));
    }
    // 1000 bytes are 333 groups of three and one byte over, so a long text that ends in fill is
    // covered.
    const Bytes large(1000, 0xA5);
    EXPECT_EQ(base64Encode(large).find('\n'), std::string::npos);
    EXPECT_EQ(base64Decode(base64Encode(large)), large);
}

TEST(Base64, RefusesOtherTexts)
{
    // Wrong length, a line end, the URL alphabet's "-", too much fill, and fill followed by more
    // text.
    for (const char *text : {"Zg=", "Zm9v\n", "Zm-v", "Z===", "Zm9v====", "Zg==Zg=="}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64Decode(text).has_value());
    }
}
