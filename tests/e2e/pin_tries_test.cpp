// The real korvena program without a display, against the virtual card: PINs sent over the local
// API never spend the card's last try. From another host of the LAN (a client bound to
// 127.0.0.2) the last try is refused at once; without a display the till on this machine
// (127.0.0.1) may take it.
#include "virtual_card_fixture.h"

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class PinTriesTest : public VirtualCardSuite
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(VirtualCardSuite::SetUp());
        rig->newProgram();
        ASSERT_FALSE(rig->seedCardHome().isEmpty());
        ASSERT_TRUE(rig->startProgram());
        ASSERT_EQ(rig->waitForStatus().status, 200);
    }

    void TearDown() override
    {
        if (rig->hasProgram())
            rig->korvena().stop();
        if (rig->harness().isRunning())
            rig->card().set("pinTriesLeft", "5");
    }

    QByteArray pinFrom(const char *address, const QByteArray &pin) const
    {
        const HttpReply reply = httpRequestFrom(QHostAddress(QString::fromLatin1(address)), rig->port(), "POST", pinPath,
                                                R"({"pin":")" + pin + R"("})");
        EXPECT_EQ(reply.status, 200) << reply.error.toStdString() << reply.body.toStdString();
        return reply.body;
    }

    int triesLeft() const { return rig->card().state().value("pinTriesLeft", -1); }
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
    rig->card().clearLog();
    EXPECT_EQ(pinFrom("127.0.0.3", "1234"), R"("1500")");
    EXPECT_TRUE(rig->card().log().empty()) << "the card was asked";
    EXPECT_EQ(triesLeft(), 1);

    // Without a display the till on this machine takes it; the right PIN gives the tries back.
    EXPECT_EQ(pinFrom("127.0.0.1", "1234"), R"("0100")");
    EXPECT_EQ(triesLeft(), 5);
}

TEST_F(PinTriesTest, ACardThatHadOneTryLeftBeforeTheStartIsNotAskedOverTheApi)
{
    rig->korvena().stop();
    rig->card().set("pinTriesLeft", "1");
    ASSERT_TRUE(rig->startProgram());
    ASSERT_EQ(rig->waitForStatus().status, 200);
    EXPECT_EQ(pinFrom("127.0.0.2", "0000"), R"("1500")");
    EXPECT_EQ(triesLeft(), 1);
    EXPECT_EQ(pinFrom("127.0.0.1", "1234"), R"("0100")");
}

} // namespace
} // namespace korvena::test
