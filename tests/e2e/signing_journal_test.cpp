// The real korvena program against the virtual card, stopped from outside while points of sale
// post: killed at random moments, or asked to end by a signal. Whatever the card signed is
// stored afterwards, once; every invoice answered 200 is among them.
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
    void TearDown() override { rig->dropProgram(); }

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

} // namespace
} // namespace korvena::test
