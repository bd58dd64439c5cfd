#include "utils/secure_random.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace korvena;

namespace {
const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
}

TEST(SecureRandomTest, CharactersHaveTheLengthAskedAndComeFromTheAlphabet)
{
    for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(32), std::size_t(5000)}) {
        SCOPED_TRACE(count);
        const std::string text = secureRandomCharacters(alphabet, count);
        EXPECT_EQ(text.size(), count);
        EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
    }
    EXPECT_NE(secureRandomCharacters(alphabet, 32), secureRandomCharacters(alphabet, 32));
}

// Every character equally likely: a byte % 36 without passing over 252..255 would make the
// first four characters 8/7 as frequent as the others. Chi-square
// over 36 cells with 35 degrees of freedom: 90 is beyond p = 1e-6.
TEST(SecureRandomTest, EveryCharacterIsEquallyLikely)
{
    std::array<int, 36> seen{};
    const std::size_t draws = 2000;
    const std::size_t length = 36;
    for (std::size_t i = 0; i < draws; ++i) {
        for (const char c : secureRandomCharacters(alphabet, length))
            ++seen[alphabet.find(c)];
    }
    const double expected = double(draws * length) / 36.0;
    double chiSquare = 0;
    for (const int n : seen)
        chiSquare += (n - expected) * (n - expected) / expected;
    EXPECT_LT(chiSquare, 90.0);
}
