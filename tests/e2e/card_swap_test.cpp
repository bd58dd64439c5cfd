// A card pulled from its reader and another put into the second reader at once, while four points
// of sale keep posting: the real program against the isolated pcscd with two virtual cards. Each
// test starts its own pcscd, cards and program.
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "card_seed.h"
#include "test_pki.h"
#include "program_requests.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

const QString pinPath = u"/api/v3/pin"_s;
const QString statusPath = u"/api/v3/status"_s;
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
    void startWithSecondCardPin(const std::string &secondPin)
    {
        korvena::testing::PcscHarnessOptions twoCards;
        twoCards.cards = 2;
        harness = std::make_unique<korvena::testing::PcscHarness>(twoCards);
        ASSERT_NO_THROW(harness->startWithRetries());
        // After an earlier harness of this process, a card's control socket may come up a moment late.
        for (int slot = 0; slot < 2; ++slot) {
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    try {
                        harness->card(slot).request("ping");
                        return true;
                    } catch (const std::exception &) {
                        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
                        return false;
                    }
                },
                std::chrono::seconds(20)));
        }
        const testpki::Paths paths = testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir());
        korvena = std::make_unique<KorvenaProgram>();
        const std::filesystem::path certificate = korvena->home().toStdString() + "/fiscal-KVTS0002.der";
        testpki::Options options;
        options.uid = "KVTS0002";
        testpki::makeFiscalCertificate(paths.dir, paths.fiscalKey, certificate, options);
        secondCard().set("fiscalCertificate", writeJson(Json(certificate.string())));
        secondCard().set("pin", writeJson(Json(secondPin)));
        secondCard().remove();
        ASSERT_TRUE(harness->waitForCard(false, 1));

        time = std::make_unique<SntpResponder>();
        korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness->socketPath().string()));
        korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, time->server());
        firstFolder = korvena->seedCardHome();
        ASSERT_FALSE(firstFolder.isEmpty()) << logTail();
        secondFolder = QFileInfo(firstFolder).path() + u"/KVTS0002"_s;
        QDir().mkpath(secondFolder);
        cardseed::writeEnvParameters(secondFolder, "KVTS0002");
        cardseed::writeTaxRates(secondFolder, "KVTS0002");
        ASSERT_TRUE(korvena->start() && korvena->waitUntilAnswering()) << logTail();
        ASSERT_TRUE(waitForUid("KVTS0001")) << logTail();
        ASSERT_EQ(request("POST", pinPath, R"({"pin":"1234"})").body, R"("0100")") << logTail();
    }

    void TearDown() override
    {
        korvena.reset();
        time.reset();
        harness.reset();
    }

    korvena::testing::VirtualCardControl &firstCard() { return harness->card(0); }
    korvena::testing::VirtualCardControl &secondCard() { return harness->card(1); }

    std::string logTail() const
    {
        if (!korvena)
            return {};
        const QStringList lines = korvena->diagnostics().split(u'\n');
        return "\n--- korvena ---\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join(u'\n').toStdString();
    }

    HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {}) const
    {
        return httpRequest(korvena->port(), method, path, body);
    }

    static HttpReply postInvoice(quint16 port, const QByteArray &requestId)
    {
        return httpRequest(port, "POST", u"/api/v3/invoices"_s, saleBody,
                           {{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}, {"RequestId", requestId}});
    }

    bool waitForUid(const std::string &uid) const
    {
        return processEventsUntil(
            [&] {
                if (parsed(request("GET", statusPath).body).value("uid", "") == uid)
                    return true;
                processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
                return false;
            },
            cardTimeout);
    }

    // Four points of sale post one sale after another; card 1 is pulled and card 2 put into the
    // other reader once each has been answered a few times, and they go on until card 2 is read.
    // Returns the signed replies; every other reply must carry a code.
    std::vector<SignedReply> swapUnderLoad()
    {
        std::mutex guard;
        std::vector<SignedReply> signedReplies;
        std::vector<std::string> uncoded;
        std::atomic<int> answered{0};
        std::atomic<bool> stop{false};
        const quint16 port = korvena->port();
        std::vector<std::thread> clients;
        for (int client = 0; client < pointsOfSale; ++client) {
            clients.emplace_back([&, client] {
                for (int n = 0; !stop; ++n) {
                    const QByteArray id = "pos" + QByteArray::number(client) + "-" + QByteArray::number(n);
                    const HttpReply reply = postInvoice(port, id);
                    ++answered;
                    const Json body = parsed(reply.body);
                    const std::lock_guard<std::mutex> lock(guard);
                    if (reply.status == 200)
                        signedReplies.push_back({id.toStdString(), body.value("invoiceNumber", ""), body.value("signedBy", "")});
                    else if (!reply.body.contains("\"2") && !reply.body.contains("\"1"))
                        uncoded.push_back(std::to_string(reply.status) + " " + reply.body.toStdString());
                }
            });
        }
        processEventsUntil([&] { return answered >= 4 * pointsOfSale; }, cardTimeout);
        firstCard().remove();
        secondCard().insert();
        const bool read = waitForUid("KVTS0002");
        // A few more rounds against card 2 before its PIN is typed.
        const int seen = answered;
        processEventsUntil([&] { return answered >= seen + 2 * pointsOfSale; }, cardTimeout);
        stop = true;
        for (std::thread &client : clients)
            client.join();
        EXPECT_TRUE(read) << logTail();
        EXPECT_TRUE(uncoded.empty()) << uncoded.front();
        return signedReplies;
    }

    // Every signed reply is card 1's and filed in its folder under its own request id and number,
    // each package written once; card 2's folder holds nothing of them.
    void expectFiledUnderTheSigningCard(const std::vector<SignedReply> &signedReplies) const
    {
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
        EXPECT_TRUE(filesIn(secondFolder + u"/outbox"_s).isEmpty());
        EXPECT_TRUE(filesIn(secondFolder + u"/response"_s).isEmpty());
        EXPECT_FALSE(korvena->diagnostics().contains(u"Refused to replace"_s)) << logTail();
    }

    // Card 2's own PIN opens it, and it signs under its own name into its own folder.
    void expectSecondCardWorksWithItsPin(const std::string &pin)
    {
        ASSERT_EQ(request("POST", pinPath, QByteArray::fromStdString(R"({"pin":")" + pin + R"("})")).body,
                  R"("0100")") << logTail();
        const HttpReply reply = postInvoice(korvena->port(), "after-swap");
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
        const std::string number = parsed(reply.body).value("invoiceNumber", "");
        EXPECT_TRUE(number.starts_with("KVTS0002-KVTS0002-")) << number;
        EXPECT_TRUE(QFile::exists(secondFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s));
        EXPECT_TRUE(QFile::exists(secondFolder + u"/response/after-swap.json"_s));
        EXPECT_FALSE(QFile::exists(firstFolder + u"/response/after-swap.json"_s));
    }

    std::unique_ptr<korvena::testing::PcscHarness> harness;
    std::unique_ptr<SntpResponder> time;
    std::unique_ptr<KorvenaProgram> korvena;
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
    int verifies = 0;
    for (const auto &apdu : secondCard().log())
        verifies += apdu.command.size() > 1 && (apdu.command[1] == 0x11 || apdu.command[1] == 0x20);
    EXPECT_LE(verifies, 1);
    expectSecondCardWorksWithItsPin("5678");
    EXPECT_EQ(secondCard().state().value("pinTriesLeft", -1), triesBefore);
}

} // namespace
} // namespace korvena::test
