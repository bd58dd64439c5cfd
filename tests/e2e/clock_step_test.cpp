// The real korvena program whose wall clock alone is stepped (libfaketime, reading its offset from
// a file at every call; the monotonic clock left alone), as an operator or a dead CMOS battery
// does, while the time server goes on answering with the true time.
#include "virtual_card_fixture.h"

#include "support/sanitizer_preload.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

const QString fakeTimeLibrary = u"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"_s;

class ClockStepTest : public VirtualCardSuite
{
protected:
    static void SetUpTestSuite()
    {
        if (!QFile::exists(fakeTimeLibrary)) {
            failure = "libfaketime is not installed (scripts/install-deps)";
            return;
        }
        offsetFile = std::make_unique<QTemporaryDir>();
        setStep("+0");
        rig = std::make_unique<ProgramOnVirtualCard>(
            1, ProgramOnVirtualCard::Environment{{u"LD_PRELOAD"_s, preloadList({fakeTimeLibrary})},
                                                 {u"FAKETIME_TIMESTAMP_FILE"_s, offsetPath()},
                                                 {u"FAKETIME_NO_CACHE"_s, u"1"_s},
                                                 {u"FAKETIME_DONT_FAKE_MONOTONIC"_s, u"1"_s}});
        failure = rig->startReadyToSign();
    }
    static void TearDownTestSuite()
    {
        VirtualCardSuite::TearDownTestSuite();
        offsetFile.reset();
    }

    static QString offsetPath() { return offsetFile->filePath(u"faketime"_s); }
    // The program's wall clock from now on: real time moved by `step` ("+0", "-1d", "+1d").
    static void setStep(const QByteArray &step)
    {
        QFile file(offsetPath() + u".new"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(step + "\n");
        file.close();
        // Replaced whole, so the program never reads half a line.
        QFile::remove(offsetPath());
        ASSERT_TRUE(QFile::rename(offsetPath() + u".new"_s, offsetPath()));
    }

    // The invoice signed, with its sdcDateTime in seconds from the true now.
    static std::optional<qint64> signedSecondsFromNow(const HttpReply &reply)
    {
        if (reply.status != 200)
            return std::nullopt;
        const QDateTime signedAt = QDateTime::fromString(
            QString::fromStdString(parsed(reply.body).value("sdcDateTime", "")), Qt::ISODateWithMs);
        return QDateTime::currentDateTimeUtc().secsTo(signedAt);
    }

    static void expectRefusedForTime(const HttpReply &reply)
    {
        EXPECT_NE(reply.status, 200) << "signed at " << parsed(reply.body).value("sdcDateTime", "")
                                     << " with the clock stepped";
        EXPECT_TRUE(reply.body.contains("Time synchronization")) << reply.body.toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> offsetFile;
};

TEST_F(ClockStepTest, AStepOfTheClockRefusesInvoicesUntilTimeIsMeasuredAgain)
{
    // The first measurement may still be under way after the start.
    std::optional<qint64> firstAt;
    int tries = 0;
    ASSERT_TRUE(pollUntil([&] {
        firstAt = signedSecondsFromNow(rig->postSale("STEPFIRST" + QByteArray::number(++tries).rightJustified(23, '0')));
        return firstAt.has_value();
    })) << rig->logTail();
    EXPECT_LT(std::abs(*firstAt), 60);

    for (const QByteArray step : {"-1d", "+1d"}) {
        SCOPED_TRACE(step.toStdString());
        setStep(step);
        // Never signed with the stepped time: the offset measured before the step says nothing now,
        // and the one measured after it is a day.
        expectRefusedForTime(rig->postSale("STEP" + step.mid(0, 1).replace('+', 'F').replace('-', 'B') +
                                           "000000000000000000000000002"));
        processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
        expectRefusedForTime(rig->postSale("STEP" + step.mid(0, 1).replace('+', 'F').replace('-', 'B') +
                                           "000000000000000000000000003"));

        // Set right again: refused until a measurement has seen it, then signed with the true time.
        setStep("+0");
        int attempt = 0;
        std::optional<qint64> signedAt;
        ASSERT_TRUE(pollUntil(
            [&] {
                signedAt = signedSecondsFromNow(
                    rig->postSale("STEPOK" + QByteArray::number(++attempt).rightJustified(6, '0') + step.mid(0, 1)
                                                 .replace('+', 'F').replace('-', 'B') + "0000000000000000000"));
                return signedAt.has_value();
            },
            std::chrono::seconds(60), std::chrono::milliseconds(300)))
            << rig->logTail();
        EXPECT_LT(std::abs(*signedAt), 60);
    }
}

} // namespace
} // namespace korvena::test
