// The remembered PIN and the token fetches of the plug-in, with the real program online: the
// isolated pcscd with the virtual card, the back-end test server at the card certificate's
// endpoint, an Ethernet link of a veth pair in the test process's own network namespace, and the
// online notification (which renews the token) every second. The tests run in order.
#include "support/backend_server.h"
#include "program_on_virtual_card.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

bool run(const QStringList &command)
{
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}


class TokenRenewalTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!run({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, link + u"p"_s})
            || !run({u"ip"_s, u"addr"_s, u"add"_s, u"10.251.2.1/30"_s, u"dev"_s, link})
            || !run({u"ip"_s, u"addr"_s, u"add"_s, u"10.251.2.2/30"_s, u"dev"_s, link + u"p"_s})
            || !run({u"ip"_s, u"link"_s, u"set"_s, link + u"p"_s, u"up"_s})
            || !run({u"ip"_s, u"link"_s, u"set"_s, link, u"up"_s})) {
            failure = "no veth pair in a namespace of the test's own";
            return;
        }
        rig = std::make_unique<ProgramOnVirtualCard>(
            1, ProgramOnVirtualCard::Environment{
                   {u"KORVENA_CA_FILE"_s, QString::fromStdString(ProgramOnVirtualCard::testPki().caCert.string())},
                   {u"KORVENA_NET_TIMEOUT_S"_s, u"8"_s},
                   {u"KORVENA_ONLINE_NOTIFY_S"_s, u"1"_s}});
        failure = rig->startCards();
        if (!failure.empty())
            return;
        backend = std::make_unique<BackendServer>(BackendServer::Options{.port = 8443});
        failure = rig->startNewProgram();
    }

    static void TearDownTestSuite()
    {
        if (rig)
            rig->dropProgram();
        backend.reset();
        rig.reset();
        run({u"ip"_s, u"link"_s, u"del"_s, link});
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    // The PIN, once the card read has set up its environment (before, the PIN endpoint answers 500).
    static QByteArray enterPinOnceRead(const QByteArray &pin = "1234")
    {
        HttpReply reply;
        pollUntil([&] {
            reply = rig->enterPin(pin);
            return reply.status != 500;
        });
        return reply.body;
    }

    static int triesLeft() { return rig->card().state().value("pinTriesLeft", -1); }

    // VERIFY commands of either applet in the card's log carrying that PIN.
    static int verifiesWith(const std::string &pin)
    {
        int count = 0;
        for (const auto &apdu : rig->card().log()) {
            if (apdu.command.size() < 5 || (apdu.command[1] != 0x11 && apdu.command[1] != 0x20))
                continue;
            const std::string data(apdu.command.begin() + 5, apdu.command.end());
            count += data.find(pin) != std::string::npos;
        }
        return count;
    }

    static void swapCardTo(const std::filesystem::path &certificate, const std::string &pin)
    {
        rig->card().remove();
        ASSERT_TRUE(rig->harness().waitForCard(false));
        rig->setCardCertificate(certificate);
        rig->card().set("pin", writeJson(Json(pin)));
        rig->card().set("pinTriesLeft", "5");
        rig->card().clearLog();
        rig->card().insert();
        ASSERT_TRUE(rig->harness().waitForCard(true));
    }

    static inline const QString link = u"kvr0"_s;
    static inline std::unique_ptr<ProgramOnVirtualCard> rig;
    static inline std::unique_ptr<BackendServer> backend;
    static inline std::string failure;
};

TEST_F(TokenRenewalTest, APinThePkiAppletRefusesIsForgottenAndSpendsOneTryOverManyRenewals)
{
    // A token always inside its renewal margin: every online notification renews it from the card.
    backend->setToken("token-short", isoIn(std::chrono::seconds(200)));
    ASSERT_TRUE(rig->waitForUid("KVTS0001")) << rig->logTail();
    ASSERT_EQ(enterPinOnceRead(), R"("0100")") << rig->logTail();
    ASSERT_TRUE(backend->waitForRequests("token", 3)) << rig->logTail();

    // The card's PIN is changed after it was entered; nobody types the new one. The tries are
    // read first: a renewal may present the old PIN the moment it is changed.
    const int before = triesLeft();
    ASSERT_EQ(before, 5);
    rig->card().set("pin", writeJson(Json("9999")));
    rig->card().clearLog();
    // Twelve renewal periods: the card would be blocked by the fifth refusal.
    EXPECT_FALSE(processEventsUntil([&] { return triesLeft() < before - 1; }, std::chrono::seconds(12)))
        << rig->logTail();
    // Each return of the network renews at once, past the back-off a failed fetch sets: only the
    // forgotten PIN keeps those renewals from the card. The program polls its links every 2 s.
    for (int bounce = 0; bounce < 3; ++bounce) {
        ASSERT_TRUE(run({u"ip"_s, u"link"_s, u"set"_s, link, u"down"_s}));
        processEventsUntil([] { return false; }, std::chrono::seconds(3));
        ASSERT_TRUE(run({u"ip"_s, u"link"_s, u"set"_s, link, u"up"_s}));
        EXPECT_FALSE(processEventsUntil([&] { return triesLeft() < before - 1; }, std::chrono::seconds(4)))
            << rig->logTail();
    }
    EXPECT_GE(triesLeft(), before - 1);
    EXPECT_LE(verifiesWith("1234"), 1);

    // The PIN typed now is the card's; renewals go on with it.
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    backend->clearLog();
    ASSERT_EQ(enterPinOnceRead("9999"), R"("0100")") << rig->logTail();
    EXPECT_TRUE(backend->waitForRequests("token", 1)) << rig->logTail();
    EXPECT_EQ(triesLeft(), 5);
}

TEST_F(TokenRenewalTest, ATokenFetchQueuedBehindSlowRequestsGivesThePinToNoOtherCard)
{
    // The card with PIN 1234 again, a token that needs no renewal.
    backend->setToken("token-long", isoIn(std::chrono::hours(24)));
    ASSERT_NO_FATAL_FAILURE(swapCardTo(ProgramOnVirtualCard::testPki().fiscalCertDer, "1234"));
    ASSERT_TRUE(rig->waitForUid("KVTS0001")) << rig->logTail();
    ASSERT_EQ(enterPinOnceRead(), R"("0100")") << rig->logTail();

    // An online notification the back end holds keeps the plug-in's one thread busy; the PIN
    // entered again renews the token, and its fetch waits behind it.
    const int held = backend->heldSoFar();
    backend->hold("status", 1);
    ASSERT_TRUE(pollUntil([&] { return backend->heldSoFar() == held + 1; })) << rig->logTail();
    const qsizetype asked = rig->korvena().diagnostics().count(u"asks the plug-in for a token"_s);
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(pollUntil([&] { return rig->korvena().diagnostics().count(u"asks the plug-in for a token"_s) > asked; }))
        << rig->logTail();

    // Meanwhile another card with a PIN of its own takes the reader.
    ASSERT_NO_FATAL_FAILURE(swapCardTo(rig->makeCardCertificate("KVTS0002"), "5678"));
    backend->release();
    EXPECT_TRUE(rig->korvena().waitForDiagnostic(u"Another card is in the reader than the one the PIN was given for"_s,
                                                 cardTimeout))
        << rig->logTail();
    EXPECT_EQ(verifiesWith("1234"), 0);
    EXPECT_EQ(triesLeft(), 5);
    ASSERT_TRUE(rig->waitForUid("KVTS0002")) << rig->logTail();

    ASSERT_NO_FATAL_FAILURE(swapCardTo(ProgramOnVirtualCard::testPki().fiscalCertDer, "1234"));
}

} // namespace
} // namespace korvena::test
