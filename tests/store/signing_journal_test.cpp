#include "services/store/signing_journal.h"

#include "utils/base64.h"
#include "utils/json_writer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

SigningIntent intentOf(const std::string &entryId)
{
    SigningIntent intent;
    intent.entryId = entryId;
    intent.requestId = "req-" + entryId;
    intent.request = InvoiceRequest::fromJson(parseJson(
        R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Ana",)"
        R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02}],)"
        R"("payment":[{"amount":110.02,"paymentType":"Cash"}]})"));
    intent.signingTime = DateTime::parse("2026-03-01T10:00:00.000Z");
    intent.totalAmount = 110.02;
    intent.uid = "KVTS0001";
    intent.taxCorePublicKey = Bytes(259, 1);
    return intent;
}

// A card's answer to SIGN INVOICE as far as the journal reads it: the total counter at bytes 61-64.
Bytes answerWithCounter(std::uint32_t counter)
{
    Bytes data(65 + 256 + 256, 0);
    for (int i = 0; i < 4; ++i)
        data[61 + i] = static_cast<std::uint8_t>(counter >> (8 * (3 - i)));
    return data;
}

std::string line(const Json &record)
{
    return writeJson(record) + "\n";
}

TEST(SigningJournalTest, ReadsBackWhatIsLeftOpenAndDropsALineACrashCutShort)
{
    QTemporaryDir folder;
    const QString path = folder.path() + u"/signings.journal"_s;
    std::string text;
    for (const char *id : {"a", "b", "c"})
        text += line(Json{{"intent", intentOf(id).toJson()}});
    text += line(Json{{"answer", Json{{"entryId", "a"}, {"data", base64Encode(answerWithCounter(41))}}}});
    text += line(Json{{"answer", Json{{"entryId", "c"}, {"data", base64Encode(answerWithCounter(42))}}}});
    text += line(Json{{"done", "c"}});
    // The answer to b was being written when the program died.
    const std::string cut = line(Json{{"answer", Json{{"entryId", "b"}, {"data", base64Encode(answerWithCounter(43))}}}});
    text += cut.substr(0, cut.size() / 2);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(text));
    }

    {
        SigningJournal journal(folder.path());
        const std::vector<SigningJournal::Left> left = journal.leftOver();
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].intent.requestId, "req-a");
        EXPECT_EQ(left[0].answer, answerWithCounter(41));
        EXPECT_EQ(left[1].intent.requestId, "req-b");
        EXPECT_FALSE(left[1].answer) << "a cut answer is no answer";
        EXPECT_EQ(journal.highestCounter(), 42);

        // Appended after the cut line is gone, so the next reader reads it whole; room is kept
        // allocated past the end for the answer.
        journal.recordIntent(intentOf("d"));
        struct stat file {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
        EXPECT_GE(static_cast<std::int64_t>(file.st_blocks) * 512, file.st_size + SigningJournal::reservedBytes / 2);
        journal.recordAnswer("d", ApduResponse(answerWithCounter(44), 0x90, 0x00));
        journal.recordAnswer("b", ApduResponse({}, 0x63, 0x05));
        journal.sync();
    }
    SigningJournal again(folder.path());
    const std::vector<SigningJournal::Left> left = again.leftOver();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].intent.requestId, "req-a");
    EXPECT_EQ(left[1].intent.requestId, "req-d");
    EXPECT_EQ(left[1].answer, answerWithCounter(44));
    EXPECT_EQ(again.highestCounter(), 44);
}

// Another card's answer is kept, never left over for this folder's card, and says nothing of its
// counter; the card that gave it takes it over into its own folder's journal, where it is left
// over with the card it was asked of.
TEST(SigningJournalTest, AnAnswerOfAnotherCardStaysForThatCardAndNeverForThisOne)
{
    QTemporaryDir sessionFolder;
    QTemporaryDir otherFolder;
    {
        SigningJournal journal(sessionFolder.path());
        journal.recordIntent(intentOf("own"));
        journal.recordAnswer("own", ApduResponse(answerWithCounter(50), 0x90, 0x00));
        journal.markUncertain("own");
        journal.recordIntent(intentOf("other"));
        journal.recordAnswer("other", ApduResponse(answerWithCounter(60), 0x90, 0x00), true);
        journal.markUncertain("other");
        journal.markStoring("other");
        ASSERT_EQ(journal.leftOver().size(), 1u);
        EXPECT_EQ(journal.leftOver()[0].intent.entryId, "own");
        const std::vector<SigningJournal::Left> other = journal.answeredByAnotherCard();
        ASSERT_EQ(other.size(), 1u);
        EXPECT_EQ(other[0].intent.entryId, "other");
        EXPECT_EQ(other[0].answer, answerWithCounter(60));
        EXPECT_EQ(journal.highestCounter(), 50);

        SigningIntent taken = other[0].intent;
        taken.uid = "KVTS0002";
        taken.askedOf = "KVTS0001";
        SigningJournal own(otherFolder.path());
        own.recordTakenOver(taken, *other[0].answer);
        journal.recordDone("other");
        EXPECT_TRUE(journal.answeredByAnotherCard().empty());
        EXPECT_EQ(journal.keptOfAnotherCard(), 0u);
        EXPECT_EQ(own.highestCounter(), 60);
    }
    // Read again: the session card's journal holds its own signing only, the other card's the
    // one taken over, whole.
    SigningJournal journal(sessionFolder.path());
    ASSERT_EQ(journal.leftOver().size(), 1u);
    EXPECT_EQ(journal.leftOver()[0].intent.entryId, "own");
    EXPECT_EQ(journal.highestCounter(), 50);
    SigningJournal own(otherFolder.path());
    const std::vector<SigningJournal::Left> left = own.leftOver();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].intent.entryId, "other");
    EXPECT_EQ(left[0].intent.uid, "KVTS0002");
    EXPECT_EQ(left[0].intent.askedOf, std::optional<std::string>("KVTS0001"));
    EXPECT_EQ(left[0].answer, answerWithCounter(60));
    EXPECT_EQ(own.highestCounter(), 60);
}

// An answer of another card read from the file was given in an earlier run by a card not known
// now: it stays where it is, for no card to take over and none to complete.
TEST(SigningJournalTest, AnAnswerOfAnotherCardFromAnEarlierRunIsKeptAsItIs)
{
    QTemporaryDir folder;
    {
        SigningJournal journal(folder.path());
        journal.recordIntent(intentOf("other"));
        journal.recordAnswer("other", ApduResponse(answerWithCounter(7), 0x90, 0x00), true);
    }
    SigningJournal journal(folder.path());
    EXPECT_TRUE(journal.leftOver().empty());
    EXPECT_FALSE(journal.hasLeftOver());
    EXPECT_TRUE(journal.answeredByAnotherCard().empty());
    EXPECT_EQ(journal.keptOfAnotherCard(), 1u);
    EXPECT_EQ(journal.highestCounter(), std::nullopt);
    QFile file(journal.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(R"("byAnotherCard":true)"));
}

// An answer may come to a journal whose file this process has not opened yet (or whose file was
// closed, as by a compaction that could not open it again): it is written all the same.
TEST(SigningJournalTest, AnAnswerIsRecordedWhateverTheStateOfTheJournalsFile)
{
    QTemporaryDir folder;
    {
        SigningJournal journal(folder.path());
        journal.recordIntent(intentOf("a"));
    }
    {
        SigningJournal journal(folder.path());
        journal.recordAnswer("a", ApduResponse(answerWithCounter(9), 0x90, 0x00));
    }
    SigningJournal journal(folder.path());
    const std::vector<SigningJournal::Left> left = journal.leftOver();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].answer, answerWithCounter(9));
    EXPECT_EQ(journal.highestCounter(), 9);
}

} // namespace

// A request id is held unsettled, in any letter case, from the intent until the card's refusal or
// the stored invoice, and across a restart; never for an answer another card gave.
TEST(SigningJournalTest, HoldsASigningUnsettledFromItsIntentUntilItIsDone)
{
    QTemporaryDir folder;
    {
        SigningJournal journal(folder.path());
        for (const char *id : {"stored", "refused", "cut", "other"})
            journal.recordIntent(intentOf(id));
        EXPECT_TRUE(journal.holdsUnsettled("REQ-STORED")) << "while the card signs";
        journal.recordAnswer("stored", ApduResponse(answerWithCounter(7), 0x90, 0x00));
        EXPECT_TRUE(journal.holdsUnsettled("req-stored")) << "while it is stored";
        journal.recordDone("stored");
        journal.recordAnswer("refused", ApduResponse({}, 0x63, 0x05));
        journal.markUncertain("cut");
        journal.recordAnswer("other", ApduResponse(answerWithCounter(8), 0x90, 0x00), true);
        journal.sync();
        for (const auto &[id, held] : {std::pair{"req-stored", false}, {"req-refused", false}, {"Req-Cut", true},
                                       {"req-other", false}, {"req-never", false}})
            EXPECT_EQ(journal.holdsUnsettled(id), held) << id;
    }
    SigningJournal again(folder.path());
    EXPECT_TRUE(again.holdsUnsettled("REQ-CUT"));
    EXPECT_FALSE(again.holdsUnsettled("req-stored"));
    EXPECT_FALSE(again.holdsUnsettled("req-other"));
}
