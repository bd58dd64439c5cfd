#include "home/home_test_support.h"

#include <gtest/gtest.h>

namespace {

// The program always has the English texts in place (for their plural forms); so do the tests.
class EnglishTexts : public ::testing::Environment
{
public:
    void SetUp() override { korvena::test::testLocale(); }
};

[[maybe_unused]] const auto *registered = ::testing::AddGlobalTestEnvironment(new EnglishTexts);

} // namespace
