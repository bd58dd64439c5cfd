// The real korvena program answers a sale it cannot sign as the README's table of codes says, in
// each state a point of sale meets: no card, a card read without its environment, a card read but
// not configured, korvena stopping.
// (The full disk is in the storage fault test, which has a disk to fill.)
#include "readme_codes.h"
#include "virtual_card_fixture.h"

#include <QFile>

#include <csignal>
#include <future>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class SaleRefusalCodesTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        if (rig) {
            rig->card().setPace(0, 0);
            if (!rig->card().isInserted())
                rig->card().insert();
            rig->dropProgram();
        }
    }
};

TEST_F(SaleRefusalCodesTest, TheTableHasARowForEachState)
{
    for (const char *when : {"no card", "environment not initialised", "card not configured",
                             "card taken out or swapped during the sale", "stopping", "full disk"})
        EXPECT_TRUE(readmeCodes().contains(when)) << when;
}

TEST_F(SaleRefusalCodesTest, NoCardAndACardReadButNotConfigured)
{
    ASSERT_EQ(rig->startNewProgram(), "");
    rig->expectStatus();
    // Read, its PIN not entered yet.
    EXPECT_EQ(differsFromReadme(rig->postSale("codes-1"), "card not configured"), "") << rig->logTail();

    // A card read whose environment parameters and tax rates from the back end are not there.
    ASSERT_EQ(rig->startNewProgram(false), "");
    // Answered as "no card" too: a moment for the card to be read is all it needs.
    (void)rig->waitForStatus(std::chrono::milliseconds(200), std::chrono::seconds(10));
    EXPECT_EQ(differsFromReadme(rig->postSale("codes-2"), "environment not initialised"), "") << rig->logTail();

    rig->card().remove();
    ASSERT_TRUE(pollUntil([] { return rig->request("GET", statusPath).status != 200; })) << rig->logTail();
    EXPECT_EQ(differsFromReadme(rig->postSale("codes-3"), "no card"), "") << rig->logTail();
    rig->card().insert();
}

TEST_F(SaleRefusalCodesTest, WhileStopping)
{
    ASSERT_EQ(rig->startNewProgram(), "");
    rig->expectStatus();
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    const QString journal = rig->cardFolder() + u"/signings.journal"_s;
    // A signing under way keeps the stop waiting: the card takes its time with it.
    rig->card().setPace(0, 4000);
    const quint16 port = rig->port();
    auto signing = std::async(std::launch::async, [port] {
        return postInvoiceTo(port, saleBody, {{"RequestId", "codes-slow"}}, 30000);
    });
    ASSERT_TRUE(pollUntil([&] {
        QFile file(journal);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("codes-slow");
    })) << rig->logTail();
    ASSERT_EQ(::kill(static_cast<pid_t>(rig->korvena().processId()), SIGTERM), 0);
    ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"intake stopped"_s)) << rig->logTail();
    EXPECT_EQ(differsFromReadme(rig->postSale("codes-4"), "stopping"), "") << rig->logTail();
    EXPECT_EQ(signing.get().status, 200) << "the signing under way is answered" << rig->logTail();
}

// Last: it stops the suite's pcscd, and starts it again.
TEST_F(SaleRefusalCodesTest, WithoutPcscdTheOperatorReadsWhyAndASaleFailsAtOnce)
{
    ASSERT_EQ(rig->startNewProgram(), "");
    rig->expectStatus();
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    rig->harness().stop();
    EXPECT_TRUE(rig->korvena().waitForDiagnostic(u"pcscd is not running"_s)) << rig->logTail();
    // The card is asked, and fails at once: the sale may be sent again once pcscd runs.
    const HttpReply reply = rig->postSale("codes-5");
    EXPECT_EQ(reply.status, 400) << rig->logTail();
    EXPECT_EQ(reply.body, R"({"message":"Failed to communicate with secure element","modelState":[{"property":"","errors":["2220"]}]})");
    rig->dropProgram();
    rig->harness().startWithRetries();
}

} // namespace
} // namespace korvena::test
