// The real korvena program without a display, against the virtual card: PINs sent over the local
// API never spend the card's last try. From another host of the LAN (a client bound to
// 127.0.0.2) the last try is refused at once; without a display the till on this machine
// (127.0.0.1) may take it.
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "program_requests.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class PinTriesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        harness = std::make_unique<korvena::testing::PcscHarness>();
        try {
            harness->startWithRetries();
        } catch (const std::exception &e) {
            failure = e.what();
            return;
        }
        time = std::make_unique<SntpResponder>();
    }

    static void TearDownTestSuite()
    {
        time.reset();
        harness.reset();
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
        korvena = std::make_unique<KorvenaProgram>();
        korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness->socketPath().string()));
        korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, time->server());
        ASSERT_FALSE(korvena->seedCardHome().isEmpty());
        ASSERT_TRUE(korvena->start() && korvena->waitUntilAnswering());
        ASSERT_TRUE(processEventsUntil(
            [&] {
                if (httpRequest(korvena->port(), "GET", u"/api/v3/status"_s).status == 200)
                    return true;
                processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
                return false;
            },
            cardTimeout));
    }

    void TearDown() override
    {
        if (korvena)
            korvena->stop();
        if (harness && harness->isRunning())
            harness->card().set("pinTriesLeft", "5");
    }

    QByteArray pinFrom(const char *address, const QByteArray &pin) const
    {
        const HttpReply reply = httpRequestFrom(QHostAddress(QString::fromLatin1(address)), korvena->port(), "POST",
                                                u"/api/v3/pin"_s, R"({"pin":")" + pin + R"("})");
        EXPECT_EQ(reply.status, 200) << reply.error.toStdString() << reply.body.toStdString();
        return reply.body;
    }

    int triesLeft() const { return harness->card().state().value("pinTriesLeft", -1); }

    static inline std::unique_ptr<korvena::testing::PcscHarness> harness;
    static inline std::unique_ptr<SntpResponder> time;
    static inline std::string failure;
    std::unique_ptr<KorvenaProgram> korvena;
};

TEST_F(PinTriesTest, WrongPinsFromAnotherHostLeaveTheCardItsLastTry)
{
    ASSERT_EQ(triesLeft(), 5);
    QList<QByteArray> answers;
    for (const QByteArray pin : {"0000", "0001", "0002", "0003", "0004", "0005", "0006"})
        answers.append(pinFrom("127.0.0.2", pin));
    EXPECT_EQ(answers, QList<QByteArray>({R"("2100")", R"("2100")", R"("2100")", R"("2100")", R"("1500")", R"("1500")",
                                          R"("1500")"}));
    EXPECT_EQ(triesLeft(), 1);

    // The last try is not the API's, whatever the PIN and whichever other host sends it.
    harness->card().clearLog();
    EXPECT_EQ(pinFrom("127.0.0.3", "1234"), R"("1500")");
    EXPECT_TRUE(harness->card().log().empty()) << "the card was asked";
    EXPECT_EQ(triesLeft(), 1);

    // Without a display the till on this machine takes it; the right PIN gives the tries back.
    EXPECT_EQ(pinFrom("127.0.0.1", "1234"), R"("0100")");
    EXPECT_EQ(triesLeft(), 5);
}

TEST_F(PinTriesTest, ACardThatHadOneTryLeftBeforeTheStartIsNotAskedOverTheApi)
{
    korvena->stop();
    harness->card().set("pinTriesLeft", "1");
    ASSERT_TRUE(korvena->start() && korvena->waitUntilAnswering());
    ASSERT_TRUE(processEventsUntil(
        [&] { return httpRequest(korvena->port(), "GET", u"/api/v3/status"_s).status == 200; }, cardTimeout));
    EXPECT_EQ(pinFrom("127.0.0.2", "0000"), R"("1500")");
    EXPECT_EQ(triesLeft(), 1);
    EXPECT_EQ(pinFrom("127.0.0.1", "1234"), R"("0100")");
}

} // namespace
} // namespace korvena::test
