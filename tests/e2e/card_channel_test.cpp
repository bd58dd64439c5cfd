// The real korvena program on a card path that does not answer in time: a card slower at signing
// than korvena's card time limit, and a pcscd that hangs (SIGSTOP). Each test starts its own
// pcscd, card and program.
#include "program_on_virtual_card.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

struct Reply
{
    QByteArray requestId;
    int status = 0;
    QByteArray body;
};

// The threads of the running process, from /proc.
int threadCount(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

long counterOf(const std::string &invoiceNumber)
{
    return std::stol(invoiceNumber.substr(invoiceNumber.rfind('-') + 1));
}

class CardChannelTest : public ::testing::Test
{
protected:
    // The card's PIN entered; with a card time limit in milliseconds when given.
    void startProgram(const QString &cardTimeLimit = {})
    {
        ProgramOnVirtualCard::Environment environment;
        if (!cardTimeLimit.isEmpty())
            environment.append({u"KORVENA_CARD_TIME_LIMIT_MS"_s, cardTimeLimit});
        rig = std::make_unique<ProgramOnVirtualCard>(1, environment);
        const std::string cards = rig->startCards();
        ASSERT_TRUE(cards.empty()) << cards;
        const std::string started = rig->startNewProgram();
        ASSERT_TRUE(started.empty()) << started;
        (void)rig->waitForStatus();
        ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    }

    // Every till posts `count` sales one after another, all starting at once; the replies in order.
    std::vector<Reply> postFromTills(int tills, int count) const
    {
        std::mutex guard;
        std::vector<Reply> replies;
        const quint16 port = rig->port();
        std::vector<std::thread> running;
        for (int till = 0; till < tills; ++till) {
            running.emplace_back([&, till] {
                for (int n = 0; n < count; ++n) {
                    const QByteArray id = "till" + QByteArray::number(till) + "-" + QByteArray::number(n);
                    const HttpReply reply = postInvoiceTo(port, saleBody, {{"RequestId", id}});
                    const std::lock_guard lock(guard);
                    replies.push_back({id, reply.status, reply.body});
                }
            });
        }
        for (std::thread &thread : running)
            thread.join();
        return replies;
    }

    [[nodiscard]] Json storedResult(const QByteArray &requestId) const
    {
        const HttpReply reply = rig->request("GET", u"/api/v3/invoices/"_s + QString::fromLatin1(requestId));
        return reply.status == 200 ? parsed(reply.body) : Json();
    }

    [[nodiscard]] int cardCounter() const { return rig->card().state().value("totalCounter", -1); }

    std::unique_ptr<ProgramOnVirtualCard> rig;
};

// A till posts while the card takes 7 s for its signature, 2 s past korvena's card time limit, and
// five more post while the card works on it: the first till waits for the card and is answered
// with its signature, the others are signed once the card is free, every signature is stored and
// found by its request id, and nothing of another operation reaches the card between a signing's
// exchanges.
TEST_F(CardChannelTest, ATillWaitsForASignatureLaterThanTheTimeLimitAndTheTillsBehindItAreSignedOnceTheCardIsFree)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const int counterBefore = cardCounter();
    rig->card().setPace(0, 7000);
    rig->card().clearLog();

    Reply slow{"slow", 0, {}};
    qint64 slowMs = 0;
    std::thread first([&] {
        QElapsedTimer timer;
        timer.start();
        const HttpReply reply = postInvoiceTo(rig->port(), saleBody, {{"RequestId", slow.requestId}});
        slowMs = timer.elapsed();
        slow.status = reply.status;
        slow.body = reply.body;
    });
    // The card counts a signing when it gets it, and answers at its pace.
    const bool cardHasIt = pollUntil([&] { return rig->counterInStateFile() == counterBefore + 1; });
    // Back to full speed once the card has answered: the control socket waits for it.
    std::thread pace([&] { rig->card().setPace(0, 0); });
    const std::vector<Reply> behind = cardHasIt ? postFromTills(5, 1) : std::vector<Reply>{};
    first.join();
    pace.join();
    ASSERT_TRUE(cardHasIt) << rig->logTail();

    ASSERT_EQ(slow.status, 200) << slow.body.toStdString() << rig->logTail();
    EXPECT_EQ(counterOf(parsed(slow.body).value("invoiceNumber", "")), counterBefore + 1);
    // Counted from before the card got the signing, which it answers 7 s after.
    EXPECT_GE(slowMs, 7000);
    std::set<long> counters{counterBefore + 1};
    for (const Reply &reply : behind) {
        SCOPED_TRACE(reply.requestId.toStdString());
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        counters.insert(counterOf(parsed(reply.body).value("invoiceNumber", "0")));
    }
    EXPECT_EQ(counters.size(), 6u);
    EXPECT_EQ(*counters.rbegin(), counterBefore + 6);
    EXPECT_EQ(cardCounter(), counterBefore + 6);

    // Every signature is stored under its request id, as a till whose own client gave up finds it.
    std::vector<Reply> all = behind;
    all.push_back(slow);
    for (const Reply &reply : all) {
        SCOPED_TRACE(reply.requestId.toStdString());
        EXPECT_EQ(storedResult(reply.requestId).value("invoiceNumber", ""), parsed(reply.body).value("invoiceNumber", "-"));
    }
    // Its package follows the stored invoice.
    EXPECT_TRUE(pollUntil([&] { return filesIn(rig->cardFolder() + u"/outbox"_s).size() == 6; }))
        << filesIn(rig->cardFolder() + u"/outbox"_s).size() << " packages";

    // From SIGN INVOICE to the last part of its answer only GET RESPONSE reaches the card.
    const auto log = rig->card().log();
    bool inSigning = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const int ins = log[i].command.size() > 1 ? log[i].command[1] : -1;
        if (inSigning && ins != getResponseIns)
            ADD_FAILURE() << "command " << std::hex << ins << " (" << std::dec << i
                          << " in the log) came between a signing's exchanges";
        const auto &answer = log[i].answer;
        const bool morePending = answer.size() >= 2 && answer[answer.size() - 2] == 0x61;
        inSigning = morePending && (ins == signInvoiceIns || (ins == getResponseIns && inSigning));
    }

    // The card goes on at its own pace: the next sale is signed with the next counter.
    const HttpReply next = rig->postSale("after-slow");
    ASSERT_EQ(next.status, 200) << next.body.toStdString() << rig->logTail();
    EXPECT_EQ(counterOf(parsed(next.body).value("invoiceNumber", "")), counterBefore + 7);
}

// A card that does not answer a signing within the card session's bound (twelve limits): its till
// is answered with the coded error at the bound, the session ends, and the signature the card gives
// later is kept by the signing journal and stored once the card is back, under its request id.
TEST_F(CardChannelTest, ASigningSilentPastTheSessionBoundGetsTheCodedErrorThenAndIsStoredWhenTheCardAnswers)
{
    ASSERT_NO_FATAL_FAILURE(startProgram(u"1000"_s));
    const int counterBefore = cardCounter();
    const qint64 bound = 12 * 1000;
    rig->card().setPace(0, 20000);

    QElapsedTimer timer;
    timer.start();
    const HttpReply silent = postInvoiceTo(rig->port(), saleBody, {{"RequestId", "silent"}}, 60000);
    const qint64 silentMs = timer.elapsed();
    EXPECT_EQ(silent.status, 400) << silent.body.toStdString() << rig->logTail();
    EXPECT_TRUE(silent.body.contains(R"("2220")")) << silent.body.toStdString();
    EXPECT_GE(silentMs, bound);
    EXPECT_EQ(rig->counterInStateFile(), counterBefore + 1);

    // Once the card has answered, it is read again and its PIN entered.
    rig->card().setPace(0, 0);
    ASSERT_TRUE(pollUntil([&] { return rig->enterPin().body == R"("0100")"; }, cardTimeout,
                          std::chrono::milliseconds(500)))
        << rig->logTail();
    const HttpReply next = rig->postSale("after-silent");
    ASSERT_EQ(next.status, 200) << next.body.toStdString() << rig->logTail();
    EXPECT_EQ(counterOf(parsed(next.body).value("invoiceNumber", "")), counterBefore + 2);
    EXPECT_EQ(counterOf(storedResult("silent").value("invoiceNumber", "0")), counterBefore + 1) << rig->logTail();
    EXPECT_TRUE(pollUntil([&] { return filesIn(rig->cardFolder() + u"/outbox"_s).size() == 2; }))
        << filesIn(rig->cardFolder() + u"/outbox"_s).size() << " packages";
}

// pcscd stopped for a good while, with the reader poll looking every second and tills posting:
// each sale fails with the coded error, korvena's thread count stays flat, and once pcscd runs
// again the card signs as before.
TEST_F(CardChannelTest, AHungPcscdIsOneStuckChannelThatFailsNewWorkAndAddsNoThreads)
{
    // A short limit, so that many polls and sales meet the hung pcscd within the test.
    ASSERT_NO_FATAL_FAILURE(startProgram(u"300"_s));
    for (const QByteArray &id : {QByteArray("warm-1"), QByteArray("warm-2")})
        ASSERT_EQ(rig->postSale(id).status, 200) << rig->logTail();
    const long counterBefore = cardCounter();
    const qint64 pid = rig->korvena().processId();
    const int threadsBefore = threadCount(pid);
    ASSERT_GT(threadsBefore, 0);

    const int pcscd = rig->harness().pcscdPid();
    ASSERT_GT(pcscd, 0);
    ASSERT_EQ(::kill(pcscd, SIGSTOP), 0);
    struct Resume
    {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pcscd};

    // The reader poll meets it first.
    ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"pollReaders] no answer from PC/SC"_s)) << rig->logTail();

    int mostThreads = threadsBefore;
    std::vector<Reply> refused;
    // About 25 polls, each given up at the limit.
    for (int round = 0; round < 25; ++round) {
        const QByteArray id = "stuck-" + QByteArray::number(round);
        const HttpReply reply = rig->postSale(id);
        refused.push_back({id, reply.status, reply.body});
        mostThreads = std::max(mostThreads, threadCount(pid));
        processEventsUntil([] { return false; }, std::chrono::seconds(1));
    }
    for (const Reply &reply : refused) {
        SCOPED_TRACE(reply.requestId.toStdString());
        EXPECT_EQ(reply.status, 400) << reply.body.toStdString();
        EXPECT_TRUE(reply.body.contains(R"("2220")")) << reply.body.toStdString();
    }
    // A few threads of Qt's own pools may come and go; a thread per attempt would be dozens.
    EXPECT_LE(mostThreads, threadsBefore + 3) << rig->logTail();

    ASSERT_EQ(::kill(pcscd, SIGCONT), 0);
    HttpReply after;
    int attempt = 0;
    EXPECT_TRUE(pollUntil([&] {
        after = rig->postSale("after-" + QByteArray::number(++attempt));
        return after.status == 200;
    }, cardTimeout, std::chrono::milliseconds(500)))
        << after.body.toStdString() << rig->logTail();
    // Nothing was signed while pcscd was stopped.
    EXPECT_EQ(counterOf(parsed(after.body).value("invoiceNumber", "")), counterBefore + 1);
    EXPECT_LE(threadCount(pid), threadsBefore + 3);
}

} // namespace
} // namespace korvena::test
