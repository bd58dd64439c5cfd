/*
 * Tests how the signing journal recovers after a crash, using a real file in a temporary folder.
 * The test writes the journal text by hand, one JSON record a line: intents, then answers and a
 * done record, tied together by entry id. A SigningJournal opened on that folder reads the text
 * back and appends to it. Once it is destroyed, a second one reads the same file to show what was
 * kept.
 */
#include "services/signing_journal.h"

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
    // The counter is stored high byte first: 41 becomes 0, 0, 0, 41 at offsets 61 to 64, and the
    // rest of the 577 bytes stay zero.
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
    // Half the line has neither its closing braces nor its newline, so it cannot be parsed as a
    // record.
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
        // Entry c is done and no longer left over, yet its 42 still counts; the 43 in the cut line
        // does not.
        EXPECT_EQ(journal.highestCounter(), 42);

        // Appended after the cut line is gone, so the next reader reads it whole; room is kept
        // allocated past the end for the answer.
        journal.recordIntent(intentOf("d"));
        struct stat file {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
        EXPECT_GE(static_cast<std::int64_t>(file.st_blocks) * 512, file.st_size + SigningJournal::reservedBytes / 2);
        journal.recordAnswer("d", ApduResponse(answerWithCounter(44), 0x90, 0x00));
        // An answer without data and with status 63 05 settles b as refused, so the second reading
        // finds only a and d.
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

} // namespace
