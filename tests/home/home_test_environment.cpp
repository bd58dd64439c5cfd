#include "app/home/home_translations.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The program always has the English texts in place (for their plural forms); so do the tests.
class EnglishTexts : public ::testing::Environment
{
public:
    void SetUp() override { korvena::HomeTranslations::install(u"en"_s); }
};

[[maybe_unused]] const auto *registered = ::testing::AddGlobalTestEnvironment(new EnglishTexts);

} // namespace
