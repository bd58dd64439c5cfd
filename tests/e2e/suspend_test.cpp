// The real korvena program through a night's sleep of its machine: its wall and boot clocks moved
// forward together, its monotonic clock not (our own clock shim, preloaded), with no time server
// answering in the morning; then its wall clock alone set, as an operator does.
#include "virtual_card_fixture.h"

#include "support/sanitizer_preload.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

constexpr qint64 night = 8 * 3600;

class SuspendTest : public VirtualCardSuite
{
protected:
    static void SetUpTestSuite()
    {
        shimFolder = std::make_unique<QTemporaryDir>();
        shimFile = std::make_unique<QFile>(shimFolder->filePath(u"clock"_s));
        if (!shimFile->open(QIODevice::ReadWrite) || !shimFile->resize(2 * sizeof(std::int64_t))) {
            failure = "cannot make the clock shim's file";
            return;
        }
        shifts = reinterpret_cast<std::int64_t *>(shimFile->map(0, 2 * sizeof(std::int64_t)));
        // The evening's server tells the true time until the machine sleeps; the morning's, the
        // true time after a night's sleep, once the test lets it answer.
        evening = std::make_unique<SntpResponder>();
        morning = std::make_unique<SntpResponder>(u"answer"_s, double(night));
        if (!shifts || !evening->isRunning() || !morning->isRunning()) {
            failure = "the clock shim's file or a time server is missing";
            return;
        }
        morning->pause();
        rig = std::make_unique<ProgramOnVirtualCard>(
            1, ProgramOnVirtualCard::Environment{
                   {u"LD_PRELOAD"_s, preloadList({QStringLiteral(KORVENA_CLOCK_SHIM)})},
                   {u"CLOCK_SHIM_FILE"_s, shimFile->fileName()},
                   {u"KORVENA_NTP_SERVERS"_s, evening->server() + u","_s + morning->server()}});
        failure = rig->startReadyToSign();
    }
    static void TearDownTestSuite()
    {
        VirtualCardSuite::TearDownTestSuite();
        evening.reset();
        morning.reset();
        shimFile.reset();
        shimFolder.reset();
    }

    // Each one store the program's next reading sees.
    static void sleepFor(qint64 seconds) { std::atomic_ref(shifts[0]).store(seconds * 1'000'000'000); }
    static void stepWallClock(qint64 seconds) { std::atomic_ref(shifts[1]).store(seconds * 1'000'000'000); }

    static HttpReply sale()
    {
        return rig->postSale("SLEEP" + QByteArray::number(++sales).rightJustified(27, '0'));
    }
    // A sale signed, with the time korvena gave the card to sign it with: that many seconds from
    // this machine's now (the card stamps its own clock's time, which no shim moves).
    static void expectSignedAt(const HttpReply &reply, qint64 secondsFromNow)
    {
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        std::optional<qint64> givenAt;
        for (const auto &entry : rig->card().log()) {
            const std::vector<std::uint8_t> &command = entry.command;
            if (command.size() < 5 || command[1] != signInvoiceIns)
                continue;
            const std::size_t data = command[4] == 0 && command.size() > 7 ? 7 : 5;    // short or extended Lc
            if (command.size() < data + 8)
                continue;
            qint64 milliseconds = 0;
            for (std::size_t i = data; i < data + 8; ++i)
                milliseconds = (milliseconds << 8) | command[i];
            givenAt = milliseconds / 1000 - QDateTime::currentSecsSinceEpoch();
        }
        rig->card().clearLog();
        ASSERT_TRUE(givenAt) << "no SIGN INVOICE reached the card";
        EXPECT_LT(std::abs(*givenAt - secondsFromNow), 60) << "signed with a time " << *givenAt << " s from now";
    }
    static void expectTimeUnknown(const HttpReply &reply)
    {
        EXPECT_EQ(reply.status, 500) << reply.body.toStdString();
        EXPECT_TRUE(reply.body.contains("Time synchronization error: Unable to synchronize time with NTP server"))
            << reply.body.toStdString();
    }

    static inline std::unique_ptr<QTemporaryDir> shimFolder;
    static inline std::unique_ptr<QFile> shimFile;
    static inline std::int64_t *shifts = nullptr;    // asleep, wall step; nanoseconds
    static inline std::unique_ptr<SntpResponder> evening;
    static inline std::unique_ptr<SntpResponder> morning;
    static inline int sales = 0;
};

TEST_F(SuspendTest, ANightsSleepSignsWithTheTrueTimeAndASetClockDoesNot)
{
    // The first measurement may still be under way after the start.
    HttpReply reply;
    ASSERT_TRUE(pollUntil([&] { return (reply = sale()).status == 200; })) << reply.body.toStdString()
                                                                              << rig->logTail();
    expectSignedAt(reply, 0);

    // Asleep for the night; in the morning no time server answers.
    evening->pause();
    sleepFor(night);
    expectSignedAt(sale(), night);
    // The evening's measurement is over two hours old: the one it starts fails, and the evening's
    // offset still holds.
    ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"Failed to resync time"_s, cardTimeout))
        << rig->logTail();
    expectSignedAt(sale(), night);

    // The clock set ten minutes ahead: the time is unknown until a server has answered; then
    // ten minutes is within what the gate allows, and the clock's time is signed.
    stepWallClock(600);
    expectTimeUnknown(sale());
    expectTimeUnknown(sale());
    morning->resume();
    ASSERT_TRUE(pollUntil([&] { return (reply = sale()).status == 200; }, std::chrono::seconds(120),
                          std::chrono::milliseconds(300)))
        << reply.body.toStdString() << rig->logTail();
    expectSignedAt(reply, night + 600);
}

} // namespace
} // namespace korvena::test
