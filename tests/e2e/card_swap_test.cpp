// A card pulled from its reader and another put into the second reader at once, or into the same
// reader between two of pcscd's presence polls (pcscd reports nothing), while four points of sale
// keep posting: the real program against the isolated pcscd with two virtual cards. Each test
// starts its own pcscd, cards and program.
#include "program_on_virtual_card.h"
#include "readme_codes.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

constexpr int pointsOfSale = 4;

struct SignedReply
{
    std::string requestId;
    std::string invoiceNumber;
    std::string signedBy;
};

class CardSwapTest : public ::testing::Test
{
protected:
    // Card 1 (UID KVTS0001, PIN 1234) in the first reader; card 2 (UID KVTS0002, its own PIN) out
    // of the second reader, with its folder as a back end left it.
    void startWithSecondCardPin(const std::string &secondPin, bool secondFolderConfigured = true)
    {
        const std::string failure = rig.startCards();
        ASSERT_TRUE(failure.empty()) << failure;
        rig.newProgram();
        rig.setCardCertificate(rig.makeCardCertificate("KVTS0002"), 1);
        secondCard().set("pin", writeJson(Json(secondPin)));
        secondCard().remove();
        ASSERT_TRUE(rig.harness().waitForCard(false, 1));

        firstCounter = firstCard().state().value("totalCounter", -1);
        firstFolder = rig.seedCardHome();
        ASSERT_FALSE(firstFolder.isEmpty()) << rig.logTail();
        secondFolder = rig.cardFolderOf("KVTS0002");
        if (secondFolderConfigured)
            ProgramOnVirtualCard::seedCardFolder(secondFolder, "KVTS0002");
        ASSERT_TRUE(rig.startProgram()) << rig.logTail();
        ASSERT_TRUE(rig.waitForUid("KVTS0001")) << rig.logTail();
        ASSERT_EQ(rig.enterPin().body, R"("0100")") << rig.logTail();
    }

    korvena::testing::VirtualCardControl &firstCard() { return rig.card(0); }
    korvena::testing::VirtualCardControl &secondCard() { return rig.card(1); }

    // Four points of sale post one sale after another; card 1 is pulled and card 2 put into the
    // other reader once each has been answered a few times, and they go on until card 2 is read.
    // Returns the signed replies; every other reply must carry a code.
    std::vector<SignedReply> swapUnderLoad(const std::function<void()> &swap = {})
    {
        std::mutex guard;
        std::vector<SignedReply> signedReplies;
        std::vector<std::string> uncoded;
        std::vector<HttpReply> cardGone;
        std::vector<HttpReply> cardPulled;
        std::atomic<int> answered{0};
        std::atomic<bool> stop{false};
        const quint16 port = rig.port();
        std::vector<std::thread> clients;
        clients.reserve(pointsOfSale);
        for (int client = 0; client < pointsOfSale; ++client) {
            clients.emplace_back([&, client] {
                for (int n = 0; !stop; ++n) {
                    const QByteArray id = "pos" + QByteArray::number(client) + "-" + QByteArray::number(n);
                    const HttpReply reply = postInvoiceTo(port, saleBody, {{"RequestId", id}});
                    ++answered;
                    const Json body = parsed(reply.body);
                    const std::lock_guard<std::mutex> lock(guard);
                    if (reply.status == 200)
                        signedReplies.push_back({id.toStdString(), body.value("invoiceNumber", ""), body.value("signedBy", "")});
                    else if (!reply.body.contains("\"2") && !reply.body.contains("\"1"))
                        uncoded.push_back(std::to_string(reply.status) + " " + reply.body.toStdString());
                    else if (reply.body.contains("\"1300\""))
                        cardGone.push_back(reply);
                    else if (reply.body.contains("\"2220\""))
                        cardPulled.push_back(reply);
                }
            });
        }
        processEventsUntil([&] { return answered >= 4 * pointsOfSale; }, cardTimeout);
        if (swap) {
            try {
                swap();
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
            }
        } else {
            firstCard().remove();
            secondCard().insert();
        }
        const bool read = rig.waitForUid("KVTS0002");
        // A few more rounds against card 2 before its PIN is typed.
        const int seen = answered;
        processEventsUntil([&] { return answered >= seen + 2 * pointsOfSale; }, cardTimeout);
        stop = true;
        for (std::thread &client : clients)
            client.join();
        EXPECT_TRUE(read) << rig.logTail();
        EXPECT_TRUE(uncoded.empty()) << uncoded.front();
        // The card gone from under a sale: refused, never a 200, as the README tells the till.
        for (const HttpReply &reply : cardGone)
            EXPECT_EQ(differsFromReadme(reply, "card taken out or swapped before it signs"), "");
        // Pulled with sales on their way to it: refused as the README tells those tills.
        if (!swap) {
            for (const HttpReply &reply : cardPulled)
                EXPECT_EQ(differsFromReadme(reply, "card taken out while it signs"), "");
        }
        return signedReplies;
    }

    // Every signed reply is card 1's and filed in its folder under its own request id and number,
    // each package written once; card 2's folder holds nothing of them, only the invoices card 2
    // counted itself (see expectStoredUnderSecondCard).
    void expectFiledUnderTheSigningCard(const std::vector<SignedReply> &signedReplies, int countedBySecondCard = 0)
    {
        // Card 1 signed each of them: as many as its counter went up.
        EXPECT_EQ(firstCard().state().value("totalCounter", -1) - firstCounter, int(signedReplies.size()));
        std::set<std::string> numbers;
        for (const SignedReply &reply : signedReplies) {
            SCOPED_TRACE(reply.requestId + " " + reply.invoiceNumber);
            EXPECT_TRUE(reply.invoiceNumber.starts_with("KVTS0001-KVTS0001-"));
            EXPECT_EQ(reply.signedBy, "KVTS0001");
            EXPECT_TRUE(numbers.insert(reply.invoiceNumber).second) << "number answered twice";
            QFile stored(firstFolder + u"/response/"_s + QString::fromStdString(reply.requestId) + u".json"_s);
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
            EXPECT_EQ(parsed(stored.readAll())["result"].value("invoiceNumber", ""), reply.invoiceNumber);
            EXPECT_TRUE(QFile::exists(firstFolder + u"/outbox/"_s + QString::fromStdString(reply.invoiceNumber) + u".json"_s));
        }
        // No back end: every package stays in the outbox, one per signed reply, none replaced.
        EXPECT_EQ(filesIn(firstFolder + u"/outbox"_s).size(), qsizetype(signedReplies.size()));
        EXPECT_EQ(filesIn(firstFolder + u"/response"_s).size(), qsizetype(signedReplies.size()));
        EXPECT_EQ(filesIn(secondFolder + u"/outbox"_s).size(), countedBySecondCard);
        EXPECT_EQ(filesIn(secondFolder + u"/response"_s).size(), countedBySecondCard);
        EXPECT_FALSE(rig.korvena().diagnostics().contains(u"Refused to replace"_s)) << rig.logTail();
    }

    // What card 2 signed in card 1's session is card 2's invoice: stored in card 2's folder under
    // card 2's number, counter and name, with its package, and settled in card 1's journal, which
    // keeps nothing of it open. Card 2's counter went up by `counted` from `counterBefore`; the
    // request ids are checked when given.
    void expectStoredUnderSecondCard(int counted, int counterBefore, const std::vector<std::string> &requestIds = {})
    {
        const QString response = secondFolder + u"/response"_s;
        // The invoice and its package are written one after the other: both are waited for.
        EXPECT_TRUE(pollUntil([&] {
            return filesIn(response).size() >= counted && filesIn(secondFolder + u"/outbox"_s).size() >= counted;
        })) << rig.logTail();
        const QStringList stored = filesIn(response);
        ASSERT_EQ(stored.size(), counted) << rig.logTail();
        std::set<std::int64_t> counters;
        for (const QString &name : stored) {
            SCOPED_TRACE(name.toStdString());
            QFile file(response + u"/"_s + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const Json result = parsed(file.readAll())["result"];
            const std::int64_t counter = result.value("totalCounter", std::int64_t(-1));
            EXPECT_GT(counter, counterBefore);
            EXPECT_LE(counter, counterBefore + counted);
            EXPECT_TRUE(counters.insert(counter).second);
            const std::string number = result.value("invoiceNumber", "");
            EXPECT_EQ(number, "KVTS0002-KVTS0002-" + std::to_string(counter));
            EXPECT_EQ(result.value("requestedBy", ""), "KVTS0002");
            EXPECT_EQ(result.value("signedBy", ""), "KVTS0002");
            EXPECT_TRUE(QFile::exists(secondFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s));
            EXPECT_FALSE(QFile::exists(firstFolder + u"/response/"_s + name));
        }
        for (const std::string &id : requestIds)
            EXPECT_TRUE(stored.contains(QString::fromStdString(id) + u".json"_s)) << id;
        EXPECT_EQ(filesIn(secondFolder + u"/outbox"_s).size(), counted);
        expectNothingOpenInFirstJournal(counted);
    }

    // Each signing of card 1's journal that another card answered is marked done there.
    void expectNothingOpenInFirstJournal(int answeredByAnotherCard)
    {
        QFile journal(firstFolder + u"/signings.journal"_s);
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        std::set<std::string> others;
        std::set<std::string> done;
        for (const QByteArray &line : journal.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const Json record = parsed(line);
            if (record.contains("answer") && record["answer"].value("byAnotherCard", false))
                others.insert(record["answer"].value("entryId", ""));
            if (record.contains("done"))
                done.insert(record["done"].get<std::string>());
        }
        EXPECT_EQ(int(others.size()), answeredByAnotherCard);
        for (const std::string &entry : others)
            EXPECT_TRUE(done.contains(entry)) << entry;
    }

    // Card 2's own PIN opens it, and it signs under its own name into its own folder.
    void expectSecondCardWorksWithItsPin(const std::string &pin)
    {
        ASSERT_EQ(rig.enterPin(QByteArray::fromStdString(pin)).body, R"("0100")") << rig.logTail();
        const HttpReply reply = rig.postSale("after-swap");
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig.logTail();
        const std::string number = parsed(reply.body).value("invoiceNumber", "");
        EXPECT_TRUE(number.starts_with("KVTS0002-KVTS0002-")) << number;
        EXPECT_TRUE(QFile::exists(secondFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s));
        EXPECT_TRUE(QFile::exists(secondFolder + u"/response/after-swap.json"_s));
        EXPECT_FALSE(QFile::exists(firstFolder + u"/response/after-swap.json"_s));
    }

    // VERIFY commands in the card's log (the fiscal applet's and the PKI applet's).
    static int verifiesIn(korvena::testing::VirtualCardControl &card)
    {
        int verifies = 0;
        for (const auto &apdu : card.log())
            verifies += apdu.command.size() > 1 && (apdu.command[1] == 0x11 || apdu.command[1] == 0x20);
        return verifies;
    }

    // VERIFY commands the card refused, each one try spent (a VERIFY that found no applet
    // selected, 6E00, spends none).
    static int refusedVerifiesIn(korvena::testing::VirtualCardControl &card)
    {
        int refused = 0;
        for (const auto &apdu : card.log()) {
            const bool verify = apdu.command.size() > 1 && (apdu.command[1] == 0x11 || apdu.command[1] == 0x20);
            const std::size_t n = apdu.answer.size();
            refused += verify && n >= 2 && (apdu.answer[n - 2] == 0x63 || apdu.answer[n - 2] == 0x69);
        }
        return refused;
    }

    ProgramOnVirtualCard rig{2};
    int firstCounter = 0;
    QString firstFolder;
    QString secondFolder;
};

TEST_F(CardSwapTest, AQuickSwapFilesNoInvoiceUnderTheOtherCard)
{
    // Card 2 takes card 1's PIN too: only the card session keeps it from signing as card 1.
    ASSERT_NO_FATAL_FAILURE(startWithSecondCardPin("1234"));
    const int secondCounter = secondCard().state().value("totalCounter", -1);
    const std::vector<SignedReply> signedReplies = swapUnderLoad();
    expectFiledUnderTheSigningCard(signedReplies);
    // Nothing was signed by card 2 before a PIN was typed for it.
    EXPECT_EQ(secondCard().state().value("totalCounter", -1), secondCounter);
    expectSecondCardWorksWithItsPin("1234");
}

TEST_F(CardSwapTest, AQuickSwapSpendsNoTryOfTheNewCardsPin)
{
    ASSERT_NO_FATAL_FAILURE(startWithSecondCardPin("5678"));
    const int triesBefore = secondCard().state().value("pinTriesLeft", -1);
    ASSERT_GT(triesBefore, 1);
    secondCard().clearLog();
    const std::vector<SignedReply> signedReplies = swapUnderLoad();
    expectFiledUnderTheSigningCard(signedReplies);
    // At most one try of card 2 without the user typing its PIN; card 1's PIN never reaches it.
    EXPECT_GE(secondCard().state().value("pinTriesLeft", -1), triesBefore - 1);
    EXPECT_LE(verifiesIn(secondCard()), 1);
    expectSecondCardWorksWithItsPin("5678");
    EXPECT_EQ(secondCard().state().value("pinTriesLeft", -1), triesBefore);
}

struct UnreportedSwap
{
    std::string secondPin;
};

class UnreportedSwapTest : public CardSwapTest, public ::testing::WithParamInterface<UnreportedSwap>
{
};

// pcscd keeps reporting a card in the first reader with the same count of card events while card 2
// takes card 1's place there: only what the card answers can tell.
TEST_P(UnreportedSwapTest, TheCardSwappedInIsReadAndSignsAsItselfOnly)
{
    const UnreportedSwap swap = GetParam();
    ASSERT_NO_FATAL_FAILURE(startWithSecondCardPin(swap.secondPin));
    const int secondCounter = secondCard().state().value("totalCounter", -1);
    const int triesBefore = secondCard().state().value("pinTriesLeft", -1);
    secondCard().clearLog();
    const std::vector<SignedReply> signedReplies =
        swapUnderLoad([&] { firstCard().handOverTo(secondCard()); });
    // One signature of card 2 before its PIN was typed when it takes card 1's: the one whose
    // counter showed it, answered with a code and filed as card 2's invoice, which it is.
    const int secondSigned = secondCard().state().value("totalCounter", -1) - secondCounter;
    EXPECT_EQ(secondSigned, swap.secondPin == "1234" ? 1 : 0);
    if (secondSigned == 1) {
        EXPECT_TRUE(rig.korvena().waitForDiagnostic(u"Invoice signed by a card swapped in unnoticed (UID KVTS0002"_s,
                                                    cardTimeout))
            << rig.logTail();
    }
    ASSERT_NO_FATAL_FAILURE(expectStoredUnderSecondCard(secondSigned, secondCounter));
    expectFiledUnderTheSigningCard(signedReplies, secondSigned);
    // Card 1's PIN reached card 2 at most once, and spent at most one of its tries.
    std::string commands;
    for (const auto &apdu : secondCard().log())
        commands += "\n" + korvena::testing::toHex(apdu.command) + " -> " + korvena::testing::toHex(apdu.answer);
    EXPECT_LE(refusedVerifiesIn(secondCard()), 1) << commands << rig.logTail();
    EXPECT_GE(secondCard().state().value("pinTriesLeft", -1), triesBefore - 1);
    expectSecondCardWorksWithItsPin(swap.secondPin);
}

// After a restart nothing was signed yet in this run: the counter stored for card 1 is what tells
// card 2's signature, here with no journal to know it from (as when it was set aside unreadable).
// Card 2 takes card 1's place before the PIN is typed, and takes card 1's PIN.
TEST_F(UnreportedSwapTest, AfterARestartTheStoredCounterTellsTheCardSwappedIn)
{
    ASSERT_NO_FATAL_FAILURE(startWithSecondCardPin("1234"));
    const int secondCounter = secondCard().state().value("totalCounter", -1);
    for (const QByteArray id : {"before-1", "before-2", "before-3"}) {
        const HttpReply reply = rig.postSale(id);
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig.logTail();
    }
    ASSERT_LT(secondCounter, firstCard().state().value("totalCounter", -1));
    rig.korvena().stop();
    ASSERT_TRUE(QFile::remove(firstFolder + u"/signings.journal"_s));

    ASSERT_TRUE(rig.startProgram()) << rig.logTail();
    ASSERT_TRUE(rig.waitForUid("KVTS0001")) << rig.logTail();
    firstCard().handOverTo(secondCard());
    ASSERT_EQ(rig.enterPin().body, R"("0100")") << rig.logTail();
    const HttpReply reply = rig.postSale("after-restart");
    EXPECT_NE(reply.status, 200);
    EXPECT_TRUE(reply.body.contains("2220")) << reply.body.toStdString();
    EXPECT_EQ(secondCard().state().value("totalCounter", -1), secondCounter + 1);
    ASSERT_TRUE(rig.waitForUid("KVTS0002")) << rig.logTail();

    ASSERT_NO_FATAL_FAILURE(expectStoredUnderSecondCard(1, secondCounter, {"after-restart"}));
    EXPECT_EQ(filesIn(firstFolder + u"/response"_s).size(), 3);
    EXPECT_EQ(filesIn(firstFolder + u"/outbox"_s).size(), 3);
    EXPECT_FALSE(rig.korvena().diagnostics().contains(u"Refused to replace"_s)) << rig.logTail();
}

// Card 2 was never configured here: its signature stays journaled in its own folder, nothing of
// it under card 1, until its folder has its environment; then it is stored there.
TEST_F(UnreportedSwapTest, ASignatureOfACardNotConfiguredHereWaitsForItsFolder)
{
    ASSERT_NO_FATAL_FAILURE(startWithSecondCardPin("1234", false));
    const int secondCounter = secondCard().state().value("totalCounter", -1);
    ASSERT_EQ(rig.postSale("before-swap").status, 200) << rig.logTail();
    firstCard().handOverTo(secondCard());
    const HttpReply reply = rig.postSale("swapped");
    EXPECT_TRUE(reply.body.contains("2220")) << reply.status << " " << reply.body.toStdString();
    ASSERT_EQ(secondCard().state().value("totalCounter", -1), secondCounter + 1);

    const auto toldWaiting = [&] {
        for (const Json &entry : errorLogEntries(rig.korvena().home(), "FISCALIZATION_ERROR"))
            if (entry.value("errorCode", Json()) == "SIGNED_BY_ANOTHER_CARD"
                && entry.value("message", "").find("once that card's folder is configured") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(pollUntil(toldWaiting)) << rig.logTail();
    // Kept in card 2's journal, settled in card 1's; stored nowhere yet.
    QFile journal(secondFolder + u"/signings.journal"_s);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QByteArray kept = journal.readAll();
    EXPECT_TRUE(kept.contains(R"("askedOf":"KVTS0001")")) << kept.toStdString();
    EXPECT_TRUE(kept.contains(R"("requestId":"swapped")"));
    EXPECT_TRUE(filesIn(secondFolder + u"/response"_s).isEmpty());
    EXPECT_EQ(filesIn(firstFolder + u"/response"_s), QStringList{u"before-swap.json"_s});
    EXPECT_EQ(filesIn(firstFolder + u"/outbox"_s).size(), 1);
    expectNothingOpenInFirstJournal(1);

    // Its environment arrives; the card is read again.
    ProgramOnVirtualCard::seedCardFolder(secondFolder, "KVTS0002");
    secondCard().remove();
    ASSERT_TRUE(rig.harness().waitForCard(false, 0));
    secondCard().insert();
    ASSERT_NO_FATAL_FAILURE(expectStoredUnderSecondCard(1, secondCounter, {"swapped"}));
}

INSTANTIATE_TEST_SUITE_P(SamePinAndOwnPin, UnreportedSwapTest,
                         ::testing::Values(UnreportedSwap{"1234"}, UnreportedSwap{"5678"}),
                         [](const ::testing::TestParamInfo<UnreportedSwap> &info) {
                             return std::string(info.param.secondPin == "1234" ? "SamePin" : "OwnPin");
                         });

} // namespace
} // namespace korvena::test
