// The real korvena program answers a sale it does not sign as the README's table of codes says, in
// each state a point of sale meets: no card, a card read without its environment, a card read but
// not configured, a card taken out while it signs, a body that is no invoice, korvena stopping.
// (The full disk is in the storage fault test, which has a disk to fill; a card swapped before it
// signs in the card swap test, which swaps it under load.)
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
            rig->card().splitAnswers(0);
            if (!rig->card().isInserted())
                rig->card().insert();
            rig->dropProgram();
        }
    }
};

TEST_F(SaleRefusalCodesTest, TheTableHasARowForEachState)
{
    for (const char *when : {"no card", "environment not initialised", "card not configured",
                             "card taken out or swapped before it signs", "card taken out while it signs",
                             "a body that is not JSON", "JSON that is not an object", "stopping", "full disk"})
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

// A body that is no invoice at all: the card's state is answered first, then the body.
TEST_F(SaleRefusalCodesTest, ABodyThatIsNoInvoice)
{
    ASSERT_EQ(rig->startNewProgram(), "");
    rig->expectStatus();
    const std::vector<std::pair<QByteArray, std::string>> bodies = {
        {R"({"invoiceType":)", "a body that is not JSON"},
        {"xyz", "a body that is not JSON"},
        {QByteArray(saleBody).replace("Ana", "\xC8" "edo"), "a body that is not JSON"},
        {"[1]", "JSON that is not an object"},
        {"null", "JSON that is not an object"},
    };
    for (const auto &[body, row] : bodies)
        EXPECT_EQ(differsFromReadme(rig->postInvoice(body), "card not configured"), "") << body.toStdString();
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    for (const auto &[body, row] : bodies)
        EXPECT_EQ(differsFromReadme(rig->postInvoice(body), row), "") << body.toStdString();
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

// The card taken out while korvena signs a sale with it, another sale waiting for the card behind
// it: before the card has counted the first one, and once it has (its answer cut off). Both tills
// are answered as the README's row says, and find under their request ids, once the card is read
// again, what the row tells them to look for: the first sale's invoice when the card had signed it,
// nothing of the second.
TEST_F(SaleRefusalCodesTest, ACardTakenOutWhileItSigns)
{
    ASSERT_EQ(rig->startNewProgram(), "");
    rig->expectStatus();
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    const auto counter = [] {
        QFile file(QString::fromStdString(rig->harness().statePath().string()));
        return file.open(QIODevice::ReadOnly) ? parsed(file.readAll()).value("totalCounter", -1) : -1;
    };
    const auto journaled = [](const QByteArray &id) {
        QFile file(rig->cardFolder() + u"/signings.journal"_s);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"requestId\":\"" + id + '"');
    };
    const auto stored = [](const QByteArray &id) {
        return rig->request("GET", u"/api/v3/invoices/"_s + QString::fromLatin1(id));
    };
    // Another purchase, so that the card's signature tells which of the two it is.
    const QByteArray otherSale = QByteArray(saleBody).replace("2.0", "1.0").replace("110.02", "55.01");
    const quint16 port = rig->port();
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "counted by the card" : "not counted yet");
        const QByteArray first = counted ? "pulled-after-counting" : "pulled-before-counting";
        const QByteArray second = first + "-behind";
        const int before = counter();
        // Every answer of the card takes a second, a signature's goes in parts: the card is pulled
        // between two of them, before the signature or in its answer.
        rig->card().splitAnswers(64);
        rig->card().setPace(1000, 0);
        auto signing = std::async(std::launch::async, [port, first] {
            return postInvoiceTo(port, saleBody, {{"RequestId", first}}, 30000);
        });
        const bool atTheCard = pollUntil([&] { return journaled(first); }, cardTimeout, std::chrono::milliseconds(10));
        auto waiting = std::async(std::launch::async, [port, second, otherSale] {
            return postInvoiceTo(port, otherSale, {{"RequestId", second}}, 30000);
        });
        const bool underWay = atTheCard && pollUntil([&] {
            return journaled(second) && (!counted || counter() == before + 1);
        }, cardTimeout, std::chrono::milliseconds(10));
        rig->card().remove();
        const HttpReply firstReply = signing.get();
        const HttpReply secondReply = waiting.get();
        rig->card().setPace(0, 0);
        rig->card().splitAnswers(0);
        ASSERT_TRUE(underWay) << rig->logTail();
        EXPECT_EQ(differsFromReadme(firstReply, "card taken out while it signs"), "") << rig->logTail();
        EXPECT_EQ(differsFromReadme(secondReply, "card taken out while it signs"), "") << rig->logTail();
        EXPECT_EQ(counter(), before + (counted ? 1 : 0));

        // Put back once korvena has seen it go, as the Home tab shows the operator.
        ASSERT_TRUE(pollUntil([] { return rig->request("GET", statusPath).status != 200; })) << rig->logTail();
        rig->card().insert();
        rig->expectStatus();
        ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
        if (counted) {
            ASSERT_TRUE(pollUntil([&] { return !stored(first).body.isEmpty(); })) << rig->logTail();
            EXPECT_EQ(parsed(stored(first).body).value("totalCounter", -1), before + 1);
        } else {
            EXPECT_EQ(stored(first).status, 200);
            EXPECT_EQ(stored(first).body, "");
        }
        EXPECT_EQ(stored(second).status, 200);
        EXPECT_EQ(stored(second).body, "");
    }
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
