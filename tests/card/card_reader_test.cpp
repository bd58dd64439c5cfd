/*
 * Checks how a card command travels from the reader service to a card and back. The completion of
 * partial answers is tried first as a plain function with scripted replies, then through the
 * service against the harness's virtual cards. Most fixture tests follow one pattern: bring a card
 * up, select the applet, set how the card misbehaves, clear its log, send, and judge by both the
 * answer and the logged commands. Clearing the log just before the step matters, as otherwise the
 * commands that set the scene would be counted too. Card events arrive through the event loop, so
 * they are waited for rather than read at once.
 */
#include "card_fixture.h"

#include "data/app_state_manager.h"
#include "models/apdu/apdu_commands.h"
#include "services/card/card_service_platform.h"
#include "services/card/pcsc_connection.h"

#include <QCoro/QCoroTask>

#include <winscard.h>

#include <deque>

using namespace korvena;
using namespace korvena::test;
using namespace Qt::StringLiterals;

namespace {

using CardReaderTest = CardFixture;

// Turns the outcome of an exchange into text, so a refusal is compared by its whole message and an
// unexpected success shows up as "no failure" instead of ending the test. The answer itself is
// dropped.
std::string failureOf(QCoro::Task<ApduResponse> task)
{
    try {
        awaitTask(std::move(task), std::chrono::seconds(20));
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

// Needs no reader: the first answer is handed in as already received, and the callback stands for
// the card for whatever is sent after it.
TEST(ProcessCommand, completesAnswersWithGetResponseAndResends)
{
    struct Case
    {
        const char *name;
        Bytes first;
        // Taken from the front, one for each command sent. The callback does not check for an
        // empty queue, so a case must hold at least as many replies as it causes sends.
        std::deque<Bytes> replies;
        Bytes expected;
        // What is sent after the first answer; the original command is not part of it.
        std::vector<Bytes> sent;
    };
    const Bytes command{0x88, 0x08, 0x04, 0x00, 0x00};
    Bytes sixteen(16, 0xAB);
    Bytes sixteenOk = sixteen;
    // 16 data bytes and the status make 18. Joined to the first answer's two data bytes that is
    // 20: the 61 10 in the middle is dropped and only the last status stays.
    sixteenOk.insert(sixteenOk.end(), {0x90, 0x00});
    Bytes joined{0x01, 0x02};
    joined.insert(joined.end(), sixteenOk.begin(), sixteenOk.end());
    // Sixty replies for fifty sends, so it is the function's own bound that ends the rounds and
    // not a queue run dry.
    std::deque<Bytes> fifty(60, Bytes{0x61, 0x01});
    // In the 6C case the card's 0x20 replaces the command's last byte, 0x00; the second 6C is
    // returned as it came, without a third send. In the short case one byte cannot hold a two-byte
    // status, so the first answer is returned whole, its 61 02 included.
    std::vector<Case> cases{
        {"61 then GET RESPONSE", {0x01, 0x02, 0x61, 0x10}, {sixteenOk}, joined, {{0x00, 0xC0, 0x00, 0x00, 0x10}}},
        {"6C resends once", {0x6C, 0x20}, {{0x6C, 0x21}}, {0x6C, 0x21}, {{0x88, 0x08, 0x04, 0x00, 0x20}}},
        {"a short reply ends it", {0x05, 0x61, 0x02}, {{0x01}}, {0x05, 0x61, 0x02}, {{0x00, 0xC0, 0x00, 0x00, 0x02}}},
        {"9000 as it is", {0x07, 0x90, 0x00}, {}, {0x07, 0x90, 0x00}, {}},
        {"fifty 61 give nothing", {0x61, 0x01}, fifty, {}, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> sent;
        const Bytes result = processCommand(command, [&](const Bytes &apdu) {
            sent.push_back(apdu);
            Bytes reply = c.replies.front();
            c.replies.pop_front();
            return reply;
        }, c.first);
        EXPECT_EQ(result, c.expected);
        // This case leaves its list of sent commands empty and is judged by their number alone.
        if (std::string(c.name) == "fifty 61 give nothing")
            EXPECT_EQ(sent.size(), 50u);
        else
            EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(CardReaderTest, readersBeforeStartAndNoSelection)
{
    const QStringList readers = awaitTask(cardReader().getReaders());
    EXPECT_EQ(readers, QStringList({readerName(0), readerName(1)}));
    // Listing the readers must not start the polling as a side effect.
    EXPECT_FALSE(cardReader().platform()->isMonitoring());
    EXPECT_EQ(failureOf(cardReader().sendCommand(ApduCommands::seVersion())),
              "Exception: Failed to send command: No reader selected");
    EXPECT_THROW(awaitTask(cardReader().selectReader(u"Nowhere 00 00"_s)), GeneralException);
    // A selection that failed must leave no trace in the settings, or the unknown reader would be
    // remembered.
    EXPECT_FALSE(m_contents->entries.contains(u"selected_card_reader"_s));
}

TEST_F(CardReaderTest, exchangesCompleteChunkedAndWrongLengthAnswers)
{
    awaitTask(cardReader().start(), std::chrono::seconds(20));
    // Nothing selected a reader here: start took the first one by itself.
    ASSERT_EQ(cardReader().platform()->currentReader(), readerName(0));
    ASSERT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::selectSEApplet()), std::chrono::seconds(20)).isSuccess());

    // 61xx parts are fetched with GET RESPONSE inside the one exchange.
    harness().card().splitAnswers(100);
    harness().card().clearLog();
    const ApduResponse certificate = awaitTask(cardReader().sendCommand(ApduCommands::exportCert()), std::chrono::seconds(20));
    EXPECT_TRUE(certificate.isSuccess());
    EXPECT_GT(certificate.data().size(), 500u);
    const std::vector<int> ins = loggedIns();
    // At least two GET RESPONSE rounds, so the check of the rest of the list below cannot pass on
    // an empty range.
    ASSERT_GE(ins.size(), 3u);
    EXPECT_EQ(ins.front(), 0x04);
    EXPECT_TRUE(std::all_of(ins.begin() + 1, ins.end(), [](int i) { return i == 0xC0; }));

    // A 6Cxx is answered by sending the command again with the length the card asked for.
    harness().card().splitAnswers(0);
    // 0x0C is 12: the length asked for, the size of the data expected below and the last byte of
    // the command sent again.
    harness().card().wrongLengthOnce(0x08, 0x0C);
    harness().card().clearLog();
    const ApduResponse version = awaitTask(cardReader().sendCommand(ApduCommands::seVersion()), std::chrono::seconds(20));
    EXPECT_TRUE(version.isSuccess());
    EXPECT_EQ(version.data().size(), 12u);
    const auto log = harness().card().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].command.back(), 0x0C);

    // Fifty GET RESPONSE answers of 61xx fail the exchange; the lock is free again afterwards.
    harness().card().splitAnswers(100);
    // More than the fifty rounds allowed, so the exchange fails on the bound and not because the
    // script ended.
    harness().card().scriptStatus(0xC0, 0x6101, 60);
    EXPECT_TRUE(failureOf(cardReader().sendCommand(ApduCommands::exportCert())).starts_with(
        "Exception: Failed to send command: "));
    // Some of the sixty scripted answers are still unused and would meet a later GET RESPONSE.
    harness().card().clearHooks();
    EXPECT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::seVersion()), std::chrono::seconds(20)).isSuccess());
}

TEST_F(CardReaderTest, concurrentExchangesNeverInterleave)
{
    awaitTask(cardReader().start(), std::chrono::seconds(20));
    ASSERT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::selectSEApplet()), std::chrono::seconds(20)).isSuccess());
    harness().card().splitAnswers(64);
    harness().card().clearLog();
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine, so it
    // needs a name that lives until the task has ended.
    auto all = [this]() -> QCoro::Task<std::vector<ApduResponse>> {
        std::vector<QCoro::Task<ApduResponse>> tasks;
        // A QCoro task runs as soon as it is created, so all four exchanges are under way before
        // the first is awaited. Even turns ask for the certificate (0x04), odd ones for the key
        // (0x07), so a mix-up would show.
        for (int i = 0; i < 4; ++i)
            tasks.push_back(cardReader().sendCommand(i % 2 ? ApduCommands::exportTaxCorePublicKey() : ApduCommands::exportCert()));
        std::vector<ApduResponse> answers;
        for (auto &task : tasks)
            answers.push_back(co_await std::move(task));
        co_return answers;
    };
    const std::vector<ApduResponse> answers = awaitTask(all(), std::chrono::seconds(30));
    for (const ApduResponse &answer : answers)
        EXPECT_TRUE(answer.isSuccess());
    // Index 1 is odd, so this is a key. Its exact size shows that no part was lost or taken from a
    // certificate.
    EXPECT_EQ(answers[1].data().size(), 259u);
    // In the log every command is followed only by its own GET RESPONSE rounds, in the order requested.
    std::vector<int> commands;
    for (int ins : loggedIns()) {
        if (ins != 0xC0)
            commands.push_back(ins);
    }
    EXPECT_EQ(commands, (std::vector<int>{0x04, 0x07, 0x04, 0x07}));
    const auto log = harness().card().log();
    for (std::size_t i = 1; i < log.size(); ++i) {
        if (log[i].command[1] == 0xC0) {
            // The status is the last two bytes of an answer, so the byte before the last tells
            // whether more data was announced.
            const auto &previous = log[i - 1].answer;
            EXPECT_EQ(previous[previous.size() - 2], 0x61) << "GET RESPONSE " << i << " does not follow a 61xx";
        }
    }
}

TEST_F(CardReaderTest, removalAndInsertionOfTheSelectedCard)
{
    awaitTask(cardReader().start(), std::chrono::seconds(20));
    awaitTask(secureElement().readSecureElement(), std::chrono::seconds(20));
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), std::chrono::seconds(20)), ResponseCode::pinOK);
    AppStateManager &state = AppStateManager::instance();
    ASSERT_TRUE(processEventsUntil([&] { return state.state().isCardPresent; }, std::chrono::seconds(5)));

    std::vector<QString> removed;
    std::vector<QString> inserted;
    // Declared after the two lists its listeners write to, so it is destroyed before them.
    QObject context;
    cardReader().platform()->cardRemoved().listen(&context, [&](const QString &r) { removed.push_back(r); });
    cardReader().platform()->cardInserted().listen(&context, [&](const QString &r) { inserted.push_back(r); });

    // A card leaving another reader leaves the selected card, its PIN and the state alone.
    harness().card(1).remove();
    ASSERT_TRUE(processEventsUntil([&] { return !removed.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(removed.front(), readerName(1));
    // The condition is never true, so events run for the full 300 ms. Without this the checks
    // below could pass only because a wrong reaction had not had time to arrive.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(secureElement().secureElement().has_value());
    EXPECT_EQ(secureElement().secureElement()->pin, "1234");
    EXPECT_TRUE(state.state().isCardPresent);
    harness().card(1).insert();
    ASSERT_TRUE(processEventsUntil([&] { return !inserted.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(inserted.front(), readerName(1));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(secureElement().secureElement()->pin, "1234");
    EXPECT_EQ(cardReader().platform()->currentReader(), readerName(0));
    // Entries left from the other reader would satisfy the waits below at once.
    removed.clear();
    inserted.clear();

    // The selected card going: the card state is reset at once and the cached card and PIN dropped.
    harness().card(0).remove();
    ASSERT_TRUE(processEventsUntil([&] { return !removed.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(removed.front(), readerName(0));
    // The reset follows from the removal through the event loop and may not be complete when the
    // removal is heard, so both effects are waited for.
    ASSERT_TRUE(processEventsUntil([&] { return !state.state().isCardPresent && !secureElement().secureElement(); },
                                   std::chrono::seconds(5)));
    EXPECT_FALSE(state.state().isPinEntered);

    // And coming back: the card is present again in the selected reader.
    harness().card(0).insert();
    ASSERT_TRUE(processEventsUntil([&] { return !inserted.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(inserted.front(), readerName(0));
    ASSERT_TRUE(processEventsUntil([&] { return state.state().isCardPresent; }, std::chrono::seconds(5)));
    EXPECT_EQ(state.state().selectedReader, readerName(0));
    EXPECT_EQ(cardReader().platform()->nextPollInterval(), std::chrono::milliseconds(1000));
}

TEST_F(CardReaderTest, aCardSwappedBetweenTwoLooksIsNeverSpokenTo)
{
    // No polling: the swap goes unseen by the platform, as one made between two polls.
    awaitTask(cardReader().initialize());
    // Connected directly instead of through start, which would set the polling going.
    awaitTask(cardReader().platform()->connect(readerName(0)), std::chrono::seconds(20));
    ASSERT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::selectSEApplet()), std::chrono::seconds(20)).isSuccess());
    std::vector<QString> removed;
    QObject context;
    cardReader().platform()->cardRemoved().listen(&context, [&](const QString &r) { removed.push_back(r); });

    harness().card(0).remove();
    // The removal has to be seen before the card goes back in, or the two steps might pass as no
    // change at all.
    ASSERT_TRUE(harness().waitForCard(false, 0));
    harness().card(0).insert();
    ASSERT_TRUE(harness().waitForCard(true, 0));
    harness().card(0).clearLog();

    // The exchange is refused before anything reaches the new card, which counts as the old one gone.
    EXPECT_EQ(failureOf(cardReader().sendCommand(ApduCommands::selectSEApplet())),
              "Exception: Failed to send command: another card was put in the reader");
    EXPECT_TRUE(harness().card(0).log().empty());
    // With no polling, the refused exchange is what reports the removal.
    ASSERT_TRUE(processEventsUntil([&] { return !removed.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(removed, std::vector<QString>{readerName(0)});

    // Recognised again, the card is spoken to.
    awaitTask(cardReader().platform()->connect(readerName(0)), std::chrono::seconds(20));
    EXPECT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::selectSEApplet()), std::chrono::seconds(20)).isSuccess());
}

TEST_F(CardReaderTest, anotherApplicationsResetBetweenTwoExchangesIsMetOnceAndNoConnectionOutlastsTheWork)
{
    awaitTask(cardReader().start(), std::chrono::seconds(20));
    ASSERT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::selectSEApplet()), std::chrono::seconds(20)).isSuccess());
    // Another application's calls, made on the card worker: pcsc-lite's client is not safe for two
    // threads' calls at once.
    const std::string reader = harness().readerName(0);
    // Everything is captured by value, here and in the job, because the job runs on another thread
    // and must not depend on this frame.
    auto connectOnce = [reader](DWORD share, DWORD disposition) {
        return pcsc::run([reader, share, disposition] {
            SCARDCONTEXT context = 0;
            if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
                return false;
            SCARDHANDLE card = 0;
            DWORD protocol = 0;
            // A shared connection can stand beside other shared ones. An exclusive one is refused
            // while anyone else is connected, so its success at the end proves that no connection
            // is left.
            const bool connected =
                SCardConnect(context, reader.c_str(), share, SCARD_PROTOCOL_T1, &card, &protocol) == SCARD_S_SUCCESS;
            // There is a handle to give back only after a successful connect, whereas the context
            // is released either way.
            if (connected)
                SCardDisconnect(card, disposition);
            SCardReleaseContext(context);
            return connected;
        });
    };
    // The reset happens on disconnecting, so it is complete before the next exchange begins.
    ASSERT_TRUE(awaitTask(connectOnce(SCARD_SHARE_SHARED, SCARD_RESET_CARD)));
    harness().card(0).clearLog();

    // The exchange after the reset reaches the card, once.
    EXPECT_TRUE(awaitTask(cardReader().sendCommand(ApduCommands::selectSEApplet()), std::chrono::seconds(20)).isSuccess());
    // Exactly one select: meeting the reset must not make the card receive the command twice.
    EXPECT_EQ(loggedIns(), std::vector<int>{0xA4});

    // Once the work is done nothing of korvena's stays connected: another application can have the
    // card to itself.
    EXPECT_TRUE(processEventsUntil([&] { return awaitTask(connectOnce(SCARD_SHARE_EXCLUSIVE, SCARD_LEAVE_CARD)); },
                                   std::chrono::seconds(10)));
}
