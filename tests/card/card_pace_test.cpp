#include "card_fixture.h"

#include "models/apdu/apdu_commands.h"
#include "support/sale_sign_request.h"

#include <QElapsedTimer>

#include <stdexcept>

using namespace korvena;
using namespace korvena::test;
using namespace Qt::StringLiterals;

namespace {

using CardPaceTest = CardFixture;

// Milliseconds the task took on the event loop.
template<typename T>
double millisecondsOf(QCoro::Task<T> task, T *result = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    T value = awaitTask(std::move(task), timeout);
    if (result)
        *result = std::move(value);
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

// A card slowed to a real card's pace answers every command no sooner than its pace, the
// signature its own longer one, with the same commands and answers as at full speed.
TEST_F(CardPaceTest, aPacedCardWaitsBeforeEachAnswerAndTheSignatureLonger)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    const SignInvoiceRequest request = test::saleSignRequest(120.0, 20.0, 1, 1);

    harness().card().clearLog();
    SignInvoiceResult fast;
    (void)millisecondsOf(secureElement().signInvoice(request), &fast);
    const auto fastLog = harness().card().log();

    harness().card().setPace(60, 250);
    harness().card().clearLog();
    ApduResponse version;
    EXPECT_GE(millisecondsOf(cardReader().sendCommand(ApduCommands::seVersion()), &version), 60.0);
    EXPECT_TRUE(version.isSuccess());
    EXPECT_EQ(version.data().size(), 12u);

    harness().card().clearLog();
    SignInvoiceResult paced;
    // select and verify at the answer pace, the signing at its own.
    EXPECT_GE(millisecondsOf(secureElement().signInvoice(request), &paced), 60.0 + 60.0 + 250.0);
    EXPECT_EQ(paced.tin, fast.tin);
    EXPECT_EQ(paced.totalCounter, fast.totalCounter + 1);
    EXPECT_FALSE(paced.signature.empty());
    const auto pacedLog = harness().card().log();
    ASSERT_EQ(pacedLog.size(), fastLog.size());
    for (std::size_t i = 0; i < pacedLog.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pacedLog[i].command, fastLog[i].command);
        EXPECT_EQ(pacedLog[i].answer.size(), fastLog[i].answer.size());
    }

    // clear-hooks leaves the pace; out-of-range values are refused and change nothing.
    harness().card().clearHooks();
    EXPECT_THROW(harness().card().request("pace answer=-1"), std::runtime_error);
    EXPECT_THROW(harness().card().request("pace signature=nonsense"), std::runtime_error);
    EXPECT_GE(millisecondsOf(cardReader().sendCommand(ApduCommands::seVersion())), 60.0);
    harness().card().setPace(0, 0);
}
