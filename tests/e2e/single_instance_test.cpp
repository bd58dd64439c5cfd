// One korvena per data folder: a second start of the same user, without a display, says who runs and
// ends with its own status; a korvena killed outright never keeps the next one from starting.
#include "virtual_card_fixture.h"

#include "support/await_task.h"
#include "support/korvena_program.h"

#include <QProcess>

#include <csignal>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// The status the user unit does not restart on (RestartPreventExitStatus=).
constexpr int alreadyRunsStatus = 3;

struct SecondStart
{
    bool ended = false;
    int status = -1;
    QString errors;
};

SecondStart startAnother(const KorvenaProgram &first)
{
    QProcess second;
    first.startAnother(second);
    SecondStart result;
    result.ended = second.waitForStarted(10000) && second.waitForFinished(60000);
    if (!result.ended) {
        second.kill();
        second.waitForFinished(5000);
    }
    result.status = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    result.errors = QString::fromUtf8(second.readAllStandardError());
    return result;
}

// The end of a second start's standard error, for failure messages.
std::string tail(const QString &errors)
{
    return errors.right(2000).toStdString();
}

TEST(SingleInstanceTest, ASecondStartWithoutDisplaySaysWhoRunsAndEndsWithItsOwnStatus)
{
    KorvenaProgram first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitUntilAnswering()) << first.logTail();

    const SecondStart second = startAnother(first);
    ASSERT_TRUE(second.ended) << "the second korvena kept running:\n" << tail(second.errors);
    EXPECT_EQ(second.status, alreadyRunsStatus) << tail(second.errors);
    // Nothing of its own started: the one line and no log of services, card or server.
    EXPECT_EQ(second.errors, u"korvena already runs (pid %1)\n"_s.arg(first.processId()));
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(first.waitUntilAnswering());
}

class SingleInstanceCardTest : public VirtualCardSuite
{
protected:
    void TearDown() override { rig->dropProgram(); }
};

TEST_F(SingleInstanceCardTest, AKorvenaKilledOutrightLeavesNothingThatStopsTheNextFromSigning)
{
    ASSERT_EQ(rig->startNewProgram(), "");
    rig->expectStatus();
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_EQ(rig->postSale("before-kill").status, 200) << rig->logTail();
    const SecondStart refused = startAnother(rig->korvena());
    ASSERT_TRUE(refused.ended) << tail(refused.errors);
    EXPECT_EQ(refused.status, alreadyRunsStatus) << tail(refused.errors);

    const auto pid = static_cast<pid_t>(rig->korvena().processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    rig->korvena().stop();

    // Its lock file and its socket stay behind; neither counts once their owner is gone.
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    rig->expectStatus();
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    const HttpReply reply = rig->postSale("after-kill");
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
}

} // namespace
} // namespace korvena::test
