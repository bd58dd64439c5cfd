// The real korvena program without a display, against the virtual card: every PIN entry is
// answered as the README's table of PIN answers tells integrators, and a PIN a headless till
// sends as soon as the API answers, while the card is still being read, is answered as any other.
#include "readme_codes.h"
#include "virtual_card_fixture.h"

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class PinAnswersTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        if (rig->hasProgram())
            rig->korvena().stop();
        if (!rig->harness().isRunning())
            return;
        rig->card().setPace(0, 0);
        rig->card().set("pinTriesLeft", "5");
        if (!rig->card().isInserted()) {
            rig->card().insert();
            EXPECT_TRUE(rig->harness().waitForCard(true));
        }
    }

    // A program in a new home, seeded as a back end leaves it, answering but not waited for
    // further: the card may still be being read.
    void startProgram() const
    {
        rig->newProgram();
        ASSERT_FALSE(rig->seedCardHome().isEmpty());
        ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    }

    HttpReply pinFrom(const char *address, const QByteArray &body) const
    {
        return httpRequestFrom(QHostAddress(QString::fromLatin1(address)), rig->port(), "POST", pinPath, body);
    }
};

TEST_F(PinAnswersTest, EachAnswerIsTheReadmes)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    // In this order, on a card of five tries: four wrong PINs from another host of the LAN leave
    // the last try, which the API refuses before the card; the till on this machine spends it.
    struct Case { const char *entry; const char *from; QByteArray body; int times; };
    const std::vector<Case> cases = {
        {"no PIN", "127.0.0.1", R"({"pin":""})", 1},
        {"not four digits", "127.0.0.1", "12345", 1},
        {"wrong PIN", "127.0.0.2", R"({"pin":"0000"})", 4},
        {"last try", "127.0.0.2", R"({"pin":"1234"})", 1},
        {nullptr, "127.0.0.1", R"({"pin":"0000"})", 1},
        {"card locked", "127.0.0.1", R"({"pin":"1234"})", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry ? c.entry : "the last try spent");
        for (int i = 0; i < c.times; ++i) {
            const HttpReply reply = pinFrom(c.from, c.body);
            if (c.entry) {
                EXPECT_EQ(pinAnswerDiffersFromReadme(reply, c.entry), "") << rig->logTail();
            }
        }
    }

    rig->korvena().stop();
    rig->card().set("pinTriesLeft", "5");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(pinAnswerDiffersFromReadme(pinFrom("127.0.0.2", R"({"pin":"1234"})"), "verified"), "") << rig->logTail();
}

TEST_F(PinAnswersTest, WithoutACardThePinIsAnsweredAtOnceAsTheReadmeSays)
{
    rig->card().remove();
    ASSERT_TRUE(rig->harness().waitForCard(false));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_EQ(pinAnswerDiffersFromReadme(pinFrom("127.0.0.1", R"({"pin":"1234"})"), "no card"), "") << rig->logTail();
}

// A slow card keeps its first read under way for seconds after the API answers; the PIN sent
// then waits for the read and verifies the card.
TEST_F(PinAnswersTest, APinSentBeforeTheCardsFirstReadIsAnsweredOnceTheCardIsRead)
{
    rig->card().setPace(150, 0);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const HttpReply pin = pinFrom("127.0.0.1", R"({"pin":"1234"})");
    EXPECT_EQ(pin.status, 200) << pin.body.toStdString() << rig->logTail();
    EXPECT_EQ(pin.body.toStdString(), R"("0100")") << rig->logTail();
    const Json status = rig->expectStatus();
    EXPECT_EQ(status.value("isPinRequired", true), false);
}

} // namespace
} // namespace korvena::test
