// Test suites of the real korvena program against the virtual card behind an isolated pcscd,
// driven over HTTP as a point of sale drives it.
#pragma once

#include "program_on_virtual_card.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvena::test {
namespace {

// pcscd with the card and the time server for a whole test suite; the suite or each of its tests
// starts the program.
class VirtualCardSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        rig = std::make_unique<ProgramOnVirtualCard>();
        failure = rig->startCards();
    }

    static void TearDownTestSuite() { rig.reset(); }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    static inline std::unique_ptr<ProgramOnVirtualCard> rig;
    static inline std::string failure;
};

// One program start for a whole test suite.
class VirtualCardFixture : public VirtualCardSuite
{
protected:
    static void SetUpTestSuite()
    {
        VirtualCardSuite::SetUpTestSuite();
        if (failure.empty())
            failure = rig->startNewProgram();
    }
};

} // namespace
} // namespace korvena::test
