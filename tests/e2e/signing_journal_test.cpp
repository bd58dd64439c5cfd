// The real korvena program against the virtual card, stopped from outside while points of sale
// post: killed at random moments, or asked to end by a signal. Whatever the card signed is
// stored afterwards, once; every invoice answered 200 is among them.
#include "readme_codes.h"
#include "virtual_card_fixture.h"

#include "models/se/sign_invoice_result.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class SigningJournalTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        rig->dropProgram();
        rig->card().setPace(0, 0);
    }

    // To the running program only: kill(0) would signal the test itself.
    static void signalProgram(int signal)
    {
        const auto pid = static_cast<pid_t>(rig->korvena().processId());
        ASSERT_GT(pid, 0) << "the program has ended by itself" << rig->logTail();
        ASSERT_EQ(::kill(pid, signal), 0);
    }

    static void startAndEnterPin()
    {
        ASSERT_TRUE(rig->startProgram()) << rig->logTail();
        rig->expectStatus();
        ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    }

    // The total counters of the signings the card has answered 9000 since its log was last
    // taken; the log is emptied.
    std::set<long> takeCardSignings()
    {
        std::set<long> counters;
        for (const auto &entry : rig->card().log()) {
            const auto &answer = entry.answer;
            if (entry.command.size() < 2 || entry.command[1] != signInvoiceIns || answer.size() < 2
                || answer[answer.size() - 2] != 0x90 || answer.back() != 0x00)
                continue;
            const Bytes data(answer.begin(), answer.end() - 2);
            counters.insert(SignInvoiceResult::buildFrom(0, data, {}).totalCounter);
        }
        rig->card().clearLog();
        return counters;
    }

    // Every stored invoice: its invoice number with the request ids it is stored under.
    std::map<std::string, std::vector<std::string>> storedInvoices() const
    {
        std::map<std::string, std::vector<std::string>> stored;
        for (const QString &name : filesIn(cardFolder + u"/response"_s)) {
            QFile file(cardFolder + u"/response/"_s + name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const Json invoice = parsed(file.readAll());
            stored[invoice["result"].value("invoiceNumber", "")].push_back(name.chopped(5).toStdString());
        }
        return stored;
    }

    static long counterOf(const std::string &invoiceNumber)
    {
        return std::stol(invoiceNumber.substr(invoiceNumber.rfind('-') + 1));
    }

    std::set<long> storedCounters() const
    {
        std::set<long> counters;
        for (const auto &[number, ids] : storedInvoices())
            if (!number.empty())
                counters.insert(counterOf(number));
        return counters;
    }

    // Points of sale post sales, each after the other's reply, until stopped; the replies of 200
    // are kept by request id.
    class Tills
    {
    public:
        Tills(int count, quint16 port, const std::string &prefix)
        {
            for (int till = 0; till < count; ++till) {
                m_threads.emplace_back([this, till, port, prefix] {
                    for (int n = 0; !m_stop; ++n) {
                        const QByteArray id = QByteArray::fromStdString(prefix) + "-" + QByteArray::number(till) + "-"
                                            + QByteArray::number(n);
                        const HttpReply reply = postInvoiceTo(port, saleBody, {{"RequestId", id}});
                        if (reply.status == 0 && !m_stop)
                            // The program is gone; the test ends the round.
                            std::this_thread::yield();
                        const std::lock_guard<std::mutex> lock(m_guard);
                        ++m_replies;
                        if (reply.status == 200)
                            m_signed[id.toStdString()] = parsed(reply.body).value("invoiceNumber", "");
                    }
                });
            }
        }
        ~Tills() { stop(); }

        void stop()
        {
            m_stop = true;
            for (std::thread &thread : m_threads)
                if (thread.joinable())
                    thread.join();
        }
        [[nodiscard]] int replies()
        {
            const std::lock_guard<std::mutex> lock(m_guard);
            return m_replies;
        }
        [[nodiscard]] int signedCount()
        {
            const std::lock_guard<std::mutex> lock(m_guard);
            return static_cast<int>(m_signed.size());
        }
        [[nodiscard]] std::map<std::string, std::string> signedReplies()
        {
            const std::lock_guard<std::mutex> lock(m_guard);
            return m_signed;
        }

    private:
        std::atomic<bool> m_stop{false};
        std::mutex m_guard;
        int m_replies = 0;
        std::map<std::string, std::string> m_signed;
        std::vector<std::thread> m_threads;
    };

    // Every signing of the card is stored, under one request id only; every 200 is stored under
    // its request id with the number it was answered with.
    void expectAllStored(const std::set<long> &signedByCard, const std::map<std::string, std::string> &answered)
    {
        const std::map<std::string, std::vector<std::string>> stored = storedInvoices();
        std::set<long> counters;
        for (const auto &[number, ids] : stored) {
            EXPECT_EQ(ids.size(), 1u) << number << " stored " << ids.size() << " times";
            counters.insert(counterOf(number));
        }
        std::vector<long> missing;
        std::ranges::set_difference(signedByCard, counters, std::back_inserter(missing));
        EXPECT_TRUE(missing.empty()) << missing.size() << " of " << signedByCard.size()
                                     << " signings never stored, the first counter " << missing.front()
                                     << rig->logTail();
        for (const auto &[requestId, number] : answered) {
            SCOPED_TRACE(requestId);
            QFile file(cardFolder + u"/response/"_s + QString::fromStdString(requestId) + u".json"_s);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "answered 200, not stored";
            EXPECT_EQ(parsed(file.readAll())["result"].value("invoiceNumber", ""), number);
            EXPECT_TRUE(QFile::exists(cardFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s));
        }
        EXPECT_EQ(filesIn(cardFolder + u"/outbox"_s).size(), qsizetype(stored.size()));
    }

    // What a till whose answer was lost asks.
    static HttpReply lookUp(const QByteArray &requestId)
    {
        return rig->request("GET", u"/api/v3/invoices/"_s + QString::fromLatin1(requestId));
    }

    // The answer to a lookup or a sale under a request id whose signing is not settled yet: no
    // till takes it for "never signed", and it says when to ask again.
    static void expectUnsettled(const HttpReply &reply)
    {
        EXPECT_EQ(differsFromReadme(reply, "signing not settled"), "") << rig->logTail();
        EXPECT_GT(reply.header("Retry-After").toInt(), 0) << reply.header("Retry-After").toStdString();
    }

    static std::string invoiceNumberOf(const HttpReply &reply)
    {
        const Json body = parsed(reply.body);
        return body.is_object() ? body.value("invoiceNumber", "") : std::string();
    }

    QString cardFolder;
};

TEST_F(SigningJournalTest, KilledAtRandomMomentsWhileSixteenTillsPostNothingSignedIsLost)
{
    rig->newProgram();
    cardFolder = rig->seedCardHome();
    ASSERT_FALSE(cardFolder.isEmpty()) << rig->logTail();
    (void)takeCardSignings();

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::set<long> signedByCard;
    std::map<std::string, std::string> answered;
    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
        Tills tills(16, rig->port(), "k" + std::to_string(round));
        // A random moment: after some replies, or some signings under way right after them.
        const int replies = std::uniform_int_distribution<int>(1, 48)(random);
        ASSERT_TRUE(pollUntil([&] { return tills.replies() >= replies; }, cardTimeout,
                              std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random))))
            << rig->logTail();
        ASSERT_NO_FATAL_FAILURE(signalProgram(SIGKILL));
        rig->korvena().stop();
        tills.stop();
        signedByCard.merge(takeCardSignings());
        answered.merge(tills.signedReplies());
    }

    // The next start with the PIN completes what the card signed and the disk did not get.
    ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
    EXPECT_TRUE(pollUntil([&] { return std::ranges::includes(storedCounters(), signedByCard); })) << rig->logTail();
    rig->korvena().stop();
    signedByCard.merge(takeCardSignings());
    EXPECT_GT(answered.size(), 0u);
    expectAllStored(signedByCard, answered);
}

TEST_F(SigningJournalTest, ATerminationSignalWhileEightTillsPostLetsTheSigningsUnderWayBeStored)
{
    struct Case { int signal; const char *name; };
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        rig->newProgram();
        cardFolder = rig->seedCardHome();
        ASSERT_FALSE(cardFolder.isEmpty()) << rig->logTail();
        ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
        (void)takeCardSignings();
        Tills tills(8, rig->port(), c.name);
        ASSERT_TRUE(pollUntil([&] { return tills.signedCount() >= 24; })) << rig->logTail();
        ASSERT_NO_FATAL_FAILURE(signalProgram(c.signal));
        // It ends by itself, once what was under way is stored.
        EXPECT_TRUE(pollUntil([&] { return !rig->korvena().isRunning(); }, std::chrono::seconds(30))) << rig->logTail();
        rig->korvena().stop();
        tills.stop();
        // No start in between: what the card signed is on disk as the program left it.
        expectAllStored(takeCardSignings(), tills.signedReplies());
        EXPECT_TRUE(rig->korvena().diagnostics().contains(u"intake stopped"_s)) << rig->logTail();
    }
}

TEST_F(SigningJournalTest, ASigningStoredNowhereIsToldOnceWithTheCounters)
{
    rig->newProgram();
    cardFolder = rig->seedCardHome();
    ASSERT_FALSE(cardFolder.isEmpty()) << rig->logTail();
    ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
    std::vector<std::string> numbers;
    for (const QByteArray id : {"gap-1", "gap-2"}) {
        const HttpReply reply = rig->postSale(id);
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        numbers.push_back(parsed(reply.body).value("invoiceNumber", ""));
    }
    rig->korvena().stop();
    // What a program without a journal, or a lost disk, leaves: the card's last signing is nowhere.
    ASSERT_TRUE(QFile::remove(cardFolder + u"/response/gap-2.json"_s));
    ASSERT_TRUE(QFile::remove(cardFolder + u"/outbox/"_s + QString::fromStdString(numbers[1]) + u".json"_s));
    ASSERT_TRUE(QFile::remove(cardFolder + u"/signings.journal"_s));

    const auto told = [] {
        std::vector<Json> found;
        for (const Json &entry : errorLogEntries(rig->korvena().home(), "FISCALIZATION_ERROR"))
            if (entry.value("errorCode", Json()) == "SIGNINGS_NOT_STORED")
                found.push_back(entry);
        return found;
    };
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
        ASSERT_TRUE(pollUntil([&] { return !told().empty(); })) << rig->logTail();
        rig->korvena().stop();
    }
    // Told at the first start only: the journal keeps the card's counter from then on.
    const std::vector<Json> entries = told();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value("level", ""), "critical");
    EXPECT_EQ(entries[0]["metadata"].value("cardTotalCounter", 0), counterOf(numbers[1]));
    EXPECT_EQ(entries[0]["metadata"].value("lastKnownCounter", 0), counterOf(numbers[0]));
    EXPECT_NE(entries[0].value("message", "").find(std::to_string(counterOf(numbers[1]))), std::string::npos);
}

// The program ended at once (a second signal) while the card signed a sale. Started again, before
// the PIN is entered, the till that lost its answer is told to ask again, never that the sale was
// not signed, and the sale sent again signs nothing; with the PIN the card's signing is settled
// and found under the id, the one signing the card made for it.
TEST_F(SigningJournalTest, ASigningCutShortByAStopIsNeverTakenForUnsignedBeforeThePinSettlesIt)
{
    rig->newProgram();
    cardFolder = rig->seedCardHome();
    ASSERT_FALSE(cardFolder.isEmpty()) << rig->logTail();
    ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
    (void)takeCardSignings();
    const int counterBefore = rig->counterInStateFile();
    ASSERT_GT(counterBefore, -1);

    rig->card().setPace(0, 6000);
    {
        std::jthread till([port = rig->port()] {
            (void)postInvoiceTo(port, saleBody, {{"RequestId", "cut-short"}}, 30000);
        });
        ASSERT_TRUE(pollUntil([&] { return rig->counterInStateFile() == counterBefore + 1; })) << rig->logTail();
        ASSERT_NO_FATAL_FAILURE(signalProgram(SIGTERM));
        ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"intake stopped"_s)) << rig->logTail();
        ASSERT_NO_FATAL_FAILURE(signalProgram(SIGTERM));
        ASSERT_TRUE(pollUntil([&] { return !rig->korvena().isRunning(); }, std::chrono::seconds(30))) << rig->logTail();
        rig->korvena().stop();
    }
    // Waits for the card's answer, which nobody took.
    rig->card().setPace(0, 0);
    std::set<long> signedByCard = takeCardSignings();
    ASSERT_EQ(signedByCard, std::set<long>{counterBefore + 1});
    ASSERT_FALSE(QFile::exists(cardFolder + u"/response/cut-short.json"_s));

    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    rig->expectStatus();
    for (const QByteArray id : {"cut-short", "CUT-SHORT"}) {
        SCOPED_TRACE(id.toStdString());
        expectUnsettled(lookUp(id));
    }
    const HttpReply again = rig->postSale("cut-short");
    expectUnsettled(again);
    EXPECT_EQ(again.header("RequestId"), "cut-short");
    EXPECT_EQ(rig->counterInStateFile(), counterBefore + 1);

    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(pollUntil([&] { return !invoiceNumberOf(lookUp("cut-short")).empty(); })) << rig->logTail();
    for (const QByteArray id : {"cut-short", "CUT-SHORT"}) {
        SCOPED_TRACE(id.toStdString());
        const HttpReply found = lookUp(id);
        EXPECT_EQ(found.status, 200);
        EXPECT_EQ(counterOf(invoiceNumberOf(found)), counterBefore + 1) << found.body.toStdString();
    }
    rig->korvena().stop();
    signedByCard.merge(takeCardSignings());
    EXPECT_EQ(signedByCard, std::set<long>{counterBefore + 1});
    EXPECT_EQ(rig->counterInStateFile(), counterBefore + 1);
}

// A card silent past its session's bound while it signs, its answer held back by the test: the
// till gets 2220. While the signing waits in the journal a lookup of its id is told to ask again,
// and the sale sent again is refused the same way; once the card has answered and is read again,
// its signature is found under the id.
TEST_F(SigningJournalTest, ASignatureTheCardHoldsBackPastTheBoundIsNeverTakenForUnsigned)
{
    rig->newProgram().setEnvironment(u"KORVENA_CARD_TIME_LIMIT_MS"_s, u"1000"_s);
    cardFolder = rig->seedCardHome();
    ASSERT_FALSE(cardFolder.isEmpty()) << rig->logTail();
    ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
    const int counterBefore = rig->counterInStateFile();
    ASSERT_GT(counterBefore, -1);
    const int card = rig->harness().cardPid();
    ASSERT_GT(card, 0);
    struct Release
    {
        int pid;
        ~Release() { ::kill(pid, SIGCONT); }
    } release{card};

    // Slow enough for the test to stop the card before it answers.
    rig->card().setPace(0, 5000);
    HttpReply silent;
    {
        std::jthread till([&, port = rig->port()] {
            silent = postInvoiceTo(port, saleBody, {{"RequestId", "held"}}, 60000);
        });
        ASSERT_TRUE(pollUntil([&] { return rig->counterInStateFile() == counterBefore + 1; })) << rig->logTail();
        ASSERT_EQ(::kill(card, SIGSTOP), 0);
    }
    EXPECT_EQ(silent.status, 400) << silent.body.toStdString() << rig->logTail();
    EXPECT_TRUE(silent.body.contains(R"("2220")")) << silent.body.toStdString();

    for (const QByteArray id : {"held", "HELD"}) {
        SCOPED_TRACE(id.toStdString());
        expectUnsettled(lookUp(id));
    }
    expectUnsettled(rig->postSale("held"));

    ASSERT_EQ(::kill(card, SIGCONT), 0);
    rig->card().setPace(0, 0);
    ASSERT_TRUE(pollUntil([&] { return rig->enterPin().body == R"("0100")"; }, cardTimeout,
                          std::chrono::milliseconds(500)))
        << rig->logTail();
    ASSERT_TRUE(pollUntil([&] { return !invoiceNumberOf(lookUp("held")).empty(); })) << rig->logTail();
    EXPECT_EQ(counterOf(invoiceNumberOf(lookUp("HELD"))), counterBefore + 1);
    EXPECT_EQ(rig->counterInStateFile(), counterBefore + 1);
}

// What the journal does not hold is answered as ever, with or without the PIN: a stored invoice is
// found by its id in any letter case, before and after a restart; an id never sold is the empty 200.
TEST_F(SigningJournalTest, StoredInvoicesAreFoundAndUnknownIdsAreUnsignedBeforeAndAfterARestart)
{
    rig->newProgram();
    cardFolder = rig->seedCardHome();
    ASSERT_FALSE(cardFolder.isEmpty()) << rig->logTail();
    ASSERT_NO_FATAL_FAILURE(startAndEnterPin());
    const HttpReply sold = rig->postSale("kept-1");
    ASSERT_EQ(sold.status, 200) << sold.body.toStdString() << rig->logTail();
    const std::string number = invoiceNumberOf(sold);

    const auto expectAsEver = [&](const char *when) {
        SCOPED_TRACE(when);
        for (const QByteArray id : {"kept-1", "KEPT-1"}) {
            const HttpReply found = lookUp(id);
            EXPECT_EQ(found.status, 200) << found.body.toStdString();
            EXPECT_EQ(invoiceNumberOf(found), number) << id.toStdString();
        }
        const HttpReply unknown = lookUp("never-sold");
        EXPECT_EQ(unknown.status, 200) << unknown.body.toStdString();
        EXPECT_TRUE(unknown.body.isEmpty()) << unknown.body.toStdString();
    };
    expectAsEver("signed");
    rig->korvena().stop();
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    rig->expectStatus();
    expectAsEver("started again, before the PIN");
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    expectAsEver("after the PIN");
}

} // namespace
} // namespace korvena::test
