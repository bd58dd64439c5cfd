/*
 * Feeds HomeStatusModel hand-built application states and a fake service object, then compares its
 * rows, sheets and PIN flow with literal texts. From noCard() on, each state function starts from
 * the one before and sets a little more, so the states form a ladder up to a required audit. A
 * Recorder collects what the model shows: sheets reach it by signal, snack bars and dialogs
 * through the fake presenter. Rows and sheets can be checked right after setState() or tap(), but
 * the PIN flow moves on only when test::settle() runs queued work, so its tests go tap, settle,
 * take, submit, take.
 */
#include "app/home_status_model.h"
#include "data/app_state_manager.h"
#include "home/fake_home_services.h"
#include "home/home_test_support.h"
#include "models/card/cert_data.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena {
namespace {

using test::FakeHomeServices;

// What one tap did.
struct Outcome
{
    // The latest message since the last take; empty when there was none.
    QString snackBar;
    // The sheet flattened by test::sheetLines: the title first, then one line per item. Empty when
    // no sheet was requested.
    QStringList sheet;
    QString sheetColor;
    int dialogAttempts = -2; // -2: no PIN dialog, -1: one without a count
    QString dialogError;
    // Title and message joined as "title: message"; empty when no text dialog was opened.
    QString textDialog;
};

// Takes what the model showed since the last take: sheets it handed out, and what went through
// the dialog service.
class Recorder
{
public:
    // The connection's context is the model, so it ends with the model and not with the recorder.
    // Keep both in one scope and tap nothing once the recorder is gone, since the lambda writes to
    // its members.
    explicit Recorder(HomeStatusModel &model)
    {
        QObject::connect(&model, &HomeStatusModel::sheetRequested, &model, [this](const QVariantMap &sheet) {
            m_sheet = test::sheetLines(sheet);
            m_sheetColor = sheet.value(u"colorRole"_s).toString();
        });
    }
    // Two ways of forgetting are at work: the sheet is moved out, while the presenter's lists keep
    // growing and only the counts of entries already seen advance. After three dialogs were taken
    // m_dialogs is 3, so the next take starts at index 3.
    Outcome take()
    {
        Outcome outcome;
        // Without the size check an old message would be reported again by each later take. Of
        // several new ones only the last is kept.
        if (presenter.snackBars.size() > m_snackBars)
            outcome.snackBar = presenter.snackBars.last();
        m_snackBars = presenter.snackBars.size();
        // Leaves an empty sheet behind, so the next take reports one only if the signal came
        // again.
        outcome.sheet = std::exchange(m_sheet, {});
        outcome.sheetColor = std::exchange(m_sheetColor, {});
        // If two dialogs of one kind opened since the last take, the later one overwrites the
        // earlier in the outcome; pinDialogs() still counts both.
        for (qsizetype i = m_dialogs; i < presenter.opened.size(); ++i) {
            const test::FakePresenter::Opened &o = presenter.opened[i];
            if (o.kind == QLatin1String(DialogService::pinDialog)) {
                // The default of -1 marks a PIN dialog opened without a count, which keeps it
                // apart from the -2 of no PIN dialog.
                outcome.dialogAttempts = o.arguments.value(u"attemptsLeft"_s, -1).toInt();
                outcome.dialogError = o.arguments.value(u"errorMessage"_s).toString();
                // Sits here so that every PIN dialog a test takes is also checked for asking for
                // four digits.
                EXPECT_EQ(o.arguments.value(u"pinLength"_s), 4);
            } else if (o.kind == QLatin1String(DialogService::textDialog)) {
                outcome.textDialog = o.arguments.value(u"title"_s).toString() + u": "_s
                                     + o.arguments.value(u"message"_s).toString();
            }
        }
        m_dialogs = presenter.opened.size();
        return outcome;
    }
    // Counts over the recorder's whole life and is not affected by take().
    int pinDialogs() const
    {
        return int(std::count_if(presenter.opened.begin(), presenter.opened.end(), [](const auto &o) {
            return o.kind == QLatin1String(DialogService::pinDialog);
        }));
    }
    // The user types a PIN into the open dialog (its host closes it first), or presses Close.
    void submit(const QString &pin)
    {
        // The presenter marks the dialog answered before it reports the close, so a dialog the
        // model opens in response counts as a new, open one. Settling then runs what the answer
        // queued, and take() can follow at once.
        presenter.answer(pin);
        test::settle();
    }
    void cancel()
    {
        // No argument means an invalid QVariant, which is how Close differs from any typed PIN.
        presenter.answer();
        test::settle();
    }

    // Registers itself with DialogService when built and clears the registration when destroyed.
    // Use one at a time: a second would take over, and the first of them to be destroyed would
    // leave no presenter at all.
    test::FakePresenter presenter;

private:
    QStringList m_sheet;
    QString m_sheetColor;
    // How many of the presenter's entries earlier takes have already covered.
    qsizetype m_snackBars = 0;
    qsizetype m_dialogs = 0;
};

// Holds the values that the rows and the card sheet must show: the serial number in the secure
// element row, and all four in the sheet.
std::shared_ptr<const CertData> certificate()
{
    auto cert = std::make_shared<CertData>();
    cert->serialNumber = "ABCD1234";
    // The extension's id is the private arc followed by .1.6; its value is what the sheet lists as
    // TIN.
    cert->extensions.push_back({std::string(CertDataHelpers::privateArc) + ".1.6", "100200300"});
    // The sheet shows only the date part, here 2025-03-01.
    cert->notBefore = DateTime::parse("2025-03-01T00:00:00.000Z");
    cert->notAfter = DateTime::parse("2030-03-01T00:00:00.000Z");
    return cert;
}

AppState noReader() { return {}; }
// The selected reader is the second in the list, so a title or mark that simply took the first
// entry would fail the tests.
AppState noCard()
{
    AppState s;
    s.readers = {u"Reader A"_s, u"Reader B"_s};
    s.selectedReader = u"Reader B"_s;
    s.isServerRunning = true;
    return s;
}
// The PIN flag keeps its default, which makes this the starting state for the PIN flow tests.
AppState cardWithoutPin()
{
    AppState s = noCard();
    s.isCardPresent = true;
    s.seCertInfo = certificate();
    s.amount = u"12.5 / 1000.0"_s;
    return s;
}
AppState pinEntered()
{
    AppState s = cardWithoutPin();
    s.isPinEntered = true;
    return s;
}
// Initialised but without tax configuration: the first two setup steps are done and the third is
// open.
AppState notConfigured()
{
    AppState s = pinEntered();
    s.isInitialized = true;
    return s;
}
AppState configured()
{
    AppState s = notConfigured();
    s.isConfigured = true;
    return s;
}
// Differs from configured() in one flag. That flag turns the amount row from active to warning and
// the last line of its sheet from "Ok" to "Time for audit".
AppState auditRequired()
{
    AppState s = configured();
    s.isAuditRequired = true;
    return s;
}

struct RowCase
{
    const char *name;
    AppState state;
    // reader, secureElement, amount, pin, initialized, configured: "title|status"
    std::array<const char *, 6> rows;
};

TEST(HomeStatusModelTest, RowTitlesAndColoursForEveryCardState)
{
    // Same order as RowCase::rows: entry i here is the row compared with text i there, so a new
    // row must go into the same place in both.
    const std::array<const char *, 6> keys{"reader", "secureElement", "amount", "pin", "initialized", "configured"};
    const std::vector<RowCase> cases{
        {"no reader", noReader(),
         {"No readers detected|inactive", "Secure Element|inactive", "Amount|inactive", "Enter PIN|inactive",
          "Not Initialized|inactive", "Not Configured|inactive"}},
        {"no card", noCard(),
         {"Reader connected: Reader B|active", "Secure Element|inactive", "Amount|inactive", "Enter PIN|inactive",
          "Not Initialized|inactive", "Not Configured|inactive"}},
        {"card without PIN", cardWithoutPin(),
         {"Reader connected: Reader B|active", "SE present (ABCD1234)|active", "Amount: 12.5 / 1000.0|active",
          "Enter PIN|inactive", "Not Initialized|inactive", "Not Configured|inactive"}},
        {"PIN entered", pinEntered(),
         {"Reader connected: Reader B|active", "SE present (ABCD1234)|active", "Amount: 12.5 / 1000.0|active",
          "PIN entered - OK|active", "Not Initialized|inactive", "Not Configured|inactive"}},
        {"not configured", notConfigured(),
         {"Reader connected: Reader B|active", "SE present (ABCD1234)|active", "Amount: 12.5 / 1000.0|active",
          "PIN entered - OK|active", "Initialized|active", "Not Configured|inactive"}},
        {"configured", configured(),
         {"Reader connected: Reader B|active", "SE present (ABCD1234)|active", "Amount: 12.5 / 1000.0|active",
          "PIN entered - OK|active", "Initialized|active", "Configured|active"}},
        {"audit required", auditRequired(),
         {"Reader connected: Reader B|active", "SE present (ABCD1234)|active", "Amount: 12.5 / 1000.0|warning",
          "PIN entered - OK|active", "Initialized|active", "Configured|active"}},
    };
    FakeHomeServices services;
    // One model goes through all the states in turn, so a value left over from the previous state
    // would show as a mismatch.
    HomeStatusModel model(&services, false);
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        model.setState(c.state);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const QVariantMap row = model.row(QString::fromLatin1(keys[i]));
            // Joining title and status puts both into one failure message; the key names the row
            // and the trace names the state.
            EXPECT_EQ(row.value(u"title"_s).toString() + u'|' + row.value(u"status"_s).toString(),
                      QString::fromUtf8(c.rows[i]))
                << keys[i];
        }
    }
}

TEST(HomeStatusModelTest, EdgesOfTheRowTitles)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);

    // Readers listed, none selected: no name, and no filled mark in the sheet.
    AppState state = noCard();
    state.selectedReader.reset();
    model.setState(state);
    EXPECT_EQ(model.row(u"reader"_s).value(u"title"_s), u"Reader connected"_s);
    model.tap(u"reader"_s);
    EXPECT_EQ(recorder.take().sheet, (QStringList{u"Card Readers"_s, u"2 reader connected"_s, u"--"_s,
                                                  u"( ) Reader A"_s, u"( ) Reader B"_s, u"--"_s, u"Refresh Readers"_s}));

    // A card before its certificate and amount are read.
    state.isCardPresent = true;
    model.setState(state);
    // The trailing space counts: with no certificate the serial number in brackets is left out,
    // but the text before it stays as it is.
    EXPECT_EQ(model.row(u"secureElement"_s).value(u"title"_s), u"SE present "_s);
    EXPECT_EQ(model.row(u"amount"_s).value(u"title"_s), u"Amount: "_s);
    model.tap(u"secureElement"_s);
    // The lines for serial number, TIN and validity are left out altogether when there is no
    // certificate, instead of being shown empty.
    EXPECT_EQ(recorder.take().sheet,
              (QStringList{u"Card info"_s, u"Secure Element = SE present"_s, u"PIN Status = PIN is not entered"_s}));
    model.tap(u"amount"_s);
    // The sheet writes N/A where the row title above just ends after the colon.
    EXPECT_EQ(recorder.take().sheet, (QStringList{u"Audit Info"_s, u"Amount = N/A"_s, u"Ok"_s}));
}

// In each case just one of snackBar and sheet is filled: a tap answers either with a message or
// with a sheet, and the empty field checks that the other did not appear.
struct TapCase
{
    const char *name;
    AppState state;
    const char *key;
    QString snackBar;
    QStringList sheet;
};

TEST(HomeStatusModelTest, TapOutcomesForEveryCardState)
{
    const QStringList cardInfo{u"Card info"_s,
                               u"Secure Element = SE present"_s,
                               u"Serial Number = ABCD1234"_s,
                               u"TIN = 100200300"_s,
                               u"PIN Status = PIN ok"_s,
                               u"Certificate Valid From = 2025-03-01"_s,
                               u"Certificate Valid To = 2030-03-01"_s};
    const QString initIntro = u"This card has not been initialized yet. Initialization is required before the device "
                              "can process invoices."_s;
    const QString initStep2 = u"2[ ] Connect to internet for automatic setup, or use Menu > Install Commands to load "
                              "configuration from file"_s;
    const QString configIntro
        = u"The device is not fully configured. Tax configuration is required before processing invoices."_s;
    const QString configStep3 = u"3[ ] Load tax configuration (automatic with internet, or via Install Commands)"_s;
    // Step lines read number, mark, text, with x for a finished step. For the configured row,
    // cardWithoutPin() leaves all three steps open, while notConfigured() ticks 1 and 2 and leaves
    // only 3. Without a card, every row but the reader's answers "Card not present" instead of
    // opening a sheet.
    const std::vector<TapCase> cases{
        {"no reader: reader", noReader(), "reader", u"No readers detected"_s, {}},
        {"no card: reader", noCard(), "reader", {},
         {u"Card Readers"_s, u"2 reader connected"_s, u"--"_s, u"( ) Reader A"_s, u"(*) Reader B"_s, u"--"_s,
          u"Refresh Readers"_s}},
        {"no card: SE", noCard(), "secureElement", u"Card not present"_s, {}},
        {"no card: amount", noCard(), "amount", u"Card not present"_s, {}},
        {"no card: PIN", noCard(), "pin", u"Card not present"_s, {}},
        {"no card: initialised", noCard(), "initialized", u"Card not present"_s, {}},
        {"no card: configured", noCard(), "configured", u"Card not present"_s, {}},
        {"card without PIN: initialised", cardWithoutPin(), "initialized", {},
         {u"Not Initialized"_s, initIntro, u"--"_s, u"Complete the following steps to initialize:"_s,
          u"1[ ] Enter PIN code for the smart card"_s, initStep2}},
        {"card without PIN: configured", cardWithoutPin(), "configured", {},
         {u"Not Configured"_s, configIntro, u"--"_s, u"Complete the following steps to configure:"_s,
          u"1[ ] Enter PIN code for the smart card"_s,
          u"2[ ] Initialize environment (connect online or install commands)"_s, configStep3}},
        {"PIN entered: SE", pinEntered(), "secureElement", {}, cardInfo},
        {"PIN entered: PIN", pinEntered(), "pin", u"PIN entered - OK"_s, {}},
        {"PIN entered: initialised", pinEntered(), "initialized", {},
         {u"Not Initialized"_s, initIntro, u"--"_s, u"Complete the following steps to initialize:"_s,
          u"1[x] PIN code entered"_s, initStep2}},
        {"not configured: initialised", notConfigured(), "initialized", {},
         {u"Environment"_s, u"Status = Initialized"_s, u"--"_s, u"Organization: Shop\nCity: Town"_s}},
        {"not configured: configured", notConfigured(), "configured", {},
         {u"Not Configured"_s, configIntro, u"--"_s, u"Complete the following steps to configure:"_s,
          u"1[x] PIN code entered"_s, u"2[x] Environment initialized"_s, configStep3}},
        {"configured: configured", configured(), "configured", {},
         {u"Tax Rates"_s, u"Status = Configured"_s, u"Valid From = 01.01.2026. 00:00:00"_s, u"--"_s,
          u"A (20.00%) | VAT\n"_s}},
        {"configured: amount", configured(), "amount", {}, {u"Audit Info"_s, u"Amount = 12.5 / 1000.0"_s, u"Ok"_s}},
        {"audit required: amount", auditRequired(), "amount", {},
         {u"Audit Info"_s, u"Amount = 12.5 / 1000.0"_s, u"Time for audit"_s}},
    };
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);
    for (const TapCase &c : cases) {
        SCOPED_TRACE(c.name);
        model.setState(c.state);
        // No settle is needed, as these answers come during the tap itself. The one tap that would
        // open a dialog, the PIN row with a card but no PIN, belongs to the flow tests below.
        model.tap(QString::fromLatin1(c.key));
        const Outcome outcome = recorder.take();
        EXPECT_EQ(outcome.snackBar, c.snackBar);
        EXPECT_EQ(outcome.sheet, c.sheet);
        EXPECT_EQ(outcome.dialogAttempts, -2);
    }
    // Checked once after the loop, so it covers all the taps.
    EXPECT_TRUE(services.verifiedPins.isEmpty());
}

TEST(HomeStatusModelTest, StepSheetsHaveOrangeHeadersAndBrokenEnvironmentOpensNothing)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);
    // Without a PIN the initialized row opens the sheet of open steps, and that is the sheet whose
    // header takes the warning colour role.
    model.setState(cardWithoutPin());
    model.tap(u"initialized"_s);
    EXPECT_EQ(recorder.take().sheetColor, u"warning"_s);

    // Takes away the environment and tax data behind the two sheets, while the state still says
    // initialised and configured.
    services.envParameters.reset();
    services.taxRates.reset();
    model.setState(configured());
    model.tap(u"initialized"_s);
    model.tap(u"configured"_s);
    // The take above emptied the recorder, so an empty sheet here covers both taps.
    EXPECT_TRUE(recorder.take().sheet.isEmpty());
}

TEST(HomeStatusModelTest, ReaderSheetActionsGoToTheReaderService)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    model.setState(noCard());
    // Reader B is the selected one in this state, so this asks for a real change of reader.
    model.selectReader(u"Reader A"_s);
    model.refreshReaders();
    // Both requests are checked only after the queued work has run.
    test::settle();
    EXPECT_EQ(services.selectedReaders, QStringList{u"Reader A"_s});
    EXPECT_EQ(services.readerRefreshes, 1);
}

TEST(HomeStatusModelTest, RowOfARunningOperationSpinsAndIgnoresTaps)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);
    AppState state = cardWithoutPin();
    state.isInitializing = true;
    // The current operation decides which row spins: pinVerification belongs to the PIN row,
    // cardInitialization to the initialized row.
    state.currentOperation = LoadingOperation::pinVerification;
    state.loadingProgress = 0.5;
    model.setState(state);
    EXPECT_TRUE(model.row(u"pin"_s).value(u"running"_s).toBool());
    EXPECT_EQ(model.row(u"pin"_s).value(u"progress"_s).toDouble(), 0.5);
    EXPECT_FALSE(model.row(u"initialized"_s).value(u"running"_s).toBool());
    model.tap(u"pin"_s);
    test::settle();
    // The flow starts by reading the remaining attempts, so zero reads show that the tap never
    // started it.
    EXPECT_EQ(services.attemptReads, 0);

    // Another operation running: the PIN row keeps its colours and takes taps.
    state.currentOperation = LoadingOperation::cardInitialization;
    state.loadingProgress.reset();
    model.setState(state);
    EXPECT_FALSE(model.row(u"pin"_s).value(u"running"_s).toBool());
    EXPECT_TRUE(model.row(u"initialized"_s).value(u"running"_s).toBool());
    // A running row without a known progress reports -1, which cannot be mistaken for a fraction
    // such as the 0.5 above.
    EXPECT_EQ(model.row(u"initialized"_s).value(u"progress"_s).toDouble(), -1.0);
    model.tap(u"pin"_s);
    test::settle();
    // The same tap now gets as far as the dialog, although isInitializing is still set. The 3 is
    // the count the fake services give unless a test changes it.
    EXPECT_EQ(recorder.take().dialogAttempts, 3);
}

TEST(HomeStatusModelTest, FollowsThePublishedApplicationState)
{
    FakeHomeServices services;
    // The state manager is shared by the whole process, so the test starts from an empty state
    // whatever ran before it.
    AppStateManager::instance().setAppState(AppState{});
    // With true the model follows the published state; the other tests pass false and call
    // setState() themselves.
    HomeStatusModel model(&services, true);
    test::settle();
    AppStateManager::instance().setAppState(configured());
    test::settle();
    EXPECT_EQ(model.row(u"configured"_s).value(u"title"_s), u"Configured"_s);
    // Puts the shared state back to empty for later tests, and the settle delivers that change
    // while the model still exists.
    AppStateManager::instance().setAppState(AppState{});
    test::settle();
}

// The PIN flow, from the tap to the initialisation.

TEST(HomeStatusModelTest, PinFlowWrongPinsThenRightPinInitialises)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);
    model.setState(cardWithoutPin());

    // The dialog is not open when tap() returns: the attempts are read first, and it opens once
    // that queued read has finished.
    model.tap(u"pin"_s);
    test::settle();
    Outcome outcome = recorder.take();
    EXPECT_EQ(outcome.dialogAttempts, 3);
    EXPECT_EQ(outcome.dialogError, QString());
    EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::dialogOpen);

    // Must be set before submit(), because the verification runs inside it. The pair is the card's
    // answer and the attempts left.
    services.verification = {ResponseCode::pinNotOK, 2};
    recorder.submit(u"1111"_s);
    outcome = recorder.take();
    EXPECT_EQ(outcome.dialogAttempts, 2);
    EXPECT_EQ(outcome.dialogError, u"Wrong PIN code. 2 attempts remaining"_s);

    services.verification = {ResponseCode::pinNotOK, 1};
    recorder.submit(u"2222"_s);
    outcome = recorder.take();
    // At 1 the message changes to the singular "attempt".
    EXPECT_EQ(outcome.dialogAttempts, 1);
    EXPECT_EQ(outcome.dialogError, u"Wrong PIN code. 1 attempt remaining"_s);

    services.verification = {ResponseCode::pinOK, std::nullopt};
    recorder.submit(u"1234"_s);
    EXPECT_EQ(services.verifiedPins, (QStringList{u"1111"_s, u"2222"_s, u"1234"_s}));
    // Only the accepted PIN goes on to the initialisation, and it does so once.
    EXPECT_EQ(services.initializedPins, QStringList{u"1234"_s});
    EXPECT_EQ(recorder.take().dialogAttempts, -2);
    // The first dialog, one after 1111 and one after 2222; the right PIN opens no fourth.
    EXPECT_EQ(recorder.pinDialogs(), 3);
    EXPECT_EQ(recorder.presenter.openCount(), 0);
    EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::idle);
    // One read before the first dialog only: the dialogs after carry the verification's count.
    EXPECT_EQ(services.attemptReads, 1);
}

// One run of the flow: what the attempts read gives, what the verification answers to a single
// typed PIN, and what must be shown before and after it.
struct FlowCase
{
    const char *name;
    AppState state;
    // Empty means the read succeeds but gives no count; attemptsFail makes the read itself fail.
    // Both lead to a dialog without a count.
    std::optional<int> attempts;
    bool attemptsFail;
    // Has no effect in the cases that end before a dialog opens.
    PinVerificationResult verification;
    // Expected:
    QString snackBar;
    int firstDialogAttempts;  // -2 none
    int againAttempts;        // -2 none
    QString againError;
    QString textDialog;
};

TEST(HomeStatusModelTest, PinFlowEndings)
{
    const QString locked = u"Card is locked due to too many incorrect PIN attempts"_s;
    // No attempts left is told by a snack bar, as no dialog is open yet, while a card locked by
    // the verification is told in a text dialog and the PIN dialog does not come back. After a
    // communication failure the dialog returns without a count, although 3 was known before.
    const std::vector<FlowCase> cases{
        {"no card", noCard(), 3, false, {}, u"Card not present"_s, -2, -2, {}, {}},
        {"PIN already entered", pinEntered(), 3, false, {}, u"PIN entered - OK"_s, -2, -2, {}, {}},
        {"no attempts left", cardWithoutPin(), 0, false, {}, locked, -2, -2, {}, {}},
        {"attempts unreadable", cardWithoutPin(), 3, true, {ResponseCode::pinNotOK, std::nullopt}, {}, -1, -1,
         u"PIN is incorrect"_s, {}},
        {"card cannot tell", cardWithoutPin(), std::nullopt, false, {ResponseCode::pinNotOK, std::nullopt}, {}, -1, -1,
         u"PIN is incorrect"_s, {}},
        {"card locked by the verification", cardWithoutPin(), 1, false, {ResponseCode::cardLocked, 0}, {}, 1, -2, {},
         u"Enter PIN: "_s + locked},
        {"card pulled", cardWithoutPin(), 3, false, {ResponseCode::seCommunicationFailed, std::nullopt}, {}, 3, -1,
         u"Error verifying PIN"_s, {}},
    };
    for (const FlowCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is built afresh for each case, so a dialog left open or a flow still running
        // cannot reach into the next one.
        FakeHomeServices services;
        services.attemptsRemaining = c.attempts;
        services.attemptsFail = c.attemptsFail;
        services.verification = c.verification;
        HomeStatusModel model(&services, false);
        Recorder recorder(model);
        model.setState(c.state);
        model.tap(u"pin"_s);
        test::settle();
        Outcome outcome = recorder.take();
        EXPECT_EQ(outcome.snackBar, c.snackBar);
        EXPECT_EQ(outcome.dialogAttempts, c.firstDialogAttempts);
        // These cases end here: with no dialog open, submit() would make the presenter report a
        // failure of its own.
        if (c.firstDialogAttempts == -2) {
            EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::idle);
            continue;
        }
        recorder.submit(u"9999"_s);
        outcome = recorder.take();
        EXPECT_EQ(outcome.dialogAttempts, c.againAttempts);
        EXPECT_EQ(outcome.dialogError, c.againError);
        EXPECT_EQ(outcome.textDialog, c.textDialog);
        // None of the verification answers in the table is pinOK, so the initialisation must not
        // be reached.
        EXPECT_TRUE(services.initializedPins.isEmpty());
    }
}

TEST(HomeStatusModelTest, CancelEndsTheFlowQuietlyAndAFailedInitialisationLeavesItIdle)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);
    model.setState(cardWithoutPin());
    model.tap(u"pin"_s);
    test::settle();
    EXPECT_EQ(recorder.take().dialogAttempts, 3);
    // A second tap while the dialog is open opens no second one.
    model.tap(u"pin"_s);
    test::settle();
    EXPECT_EQ(recorder.presenter.openCount(), 1);
    recorder.cancel();
    EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::idle);
    // Closing the dialog must not count as a typed PIN, not even an empty one.
    EXPECT_TRUE(services.verifiedPins.isEmpty());
    const Outcome quiet = recorder.take();
    EXPECT_TRUE(quiet.snackBar.isEmpty() && quiet.textDialog.isEmpty() && quiet.dialogAttempts == -2);

    services.initializeFails = true;
    // The flow can start again after a cancel; the PIN typed now passes the verification and only
    // the initialisation fails.
    model.tap(u"pin"_s);
    test::settle();
    recorder.submit(u"1234"_s);
    EXPECT_EQ(services.initializedPins, QStringList{u"1234"_s});
    EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::idle);
}

TEST(HomeStatusModelTest, WithoutADialogHostTheFlowEndsAtOnce)
{
    FakeHomeServices services;
    // No Recorder here, so no presenter is registered: earlier ones cleared the registration when
    // they were destroyed.
    HomeStatusModel model(&services, false);
    model.setState(cardWithoutPin());
    model.tap(u"pin"_s);
    test::settle();
    EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::idle);
    EXPECT_TRUE(services.verifiedPins.isEmpty());
}

TEST(HomeStatusModelTest, AHostThatGoesAwayClosesItsDialogAndEndsTheFlow)
{
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    // Held by pointer so that it can be destroyed in the middle of the flow, while model and
    // services live on.
    auto presenter = std::make_unique<test::FakePresenter>();
    model.setState(cardWithoutPin());
    model.tap(u"pin"_s);
    test::settle();
    // Stops the test here if no dialog is open, since the rest would then pass without checking
    // anything.
    ASSERT_EQ(presenter->openCount(), 1);
    // The destructor sets the service's presenter to null, and this must end the flow as a close
    // without a PIN does.
    presenter.reset();
    test::settle();
    EXPECT_EQ(model.pinFlowState(), HomeStatusModel::PinFlowState::idle);
    EXPECT_TRUE(services.verifiedPins.isEmpty());
}

// Error texts in both languages.

TEST(HomeStatusModelTest, PinErrorTextsInBothLanguages)
{
    struct Case { ResponseCode code; int attempts; const char *english; const char *serbian; };
    // Serbian picks the word by the number's ending: 1 and 21 take "pokušaj", while 2, 5 and 11
    // take "pokušaja". English has the singular only for 1, so 21 stays "attempts". A count of -1
    // means unknown and drops the number, and a communication failure ignores the count it is
    // given.
    const std::vector<Case> cases{
        {ResponseCode::pinNotOK, 1, "Wrong PIN code. 1 attempt remaining", "Netačan PIN kod. Preostalo 1 pokušaj"},
        {ResponseCode::pinNotOK, 2, "Wrong PIN code. 2 attempts remaining", "Netačan PIN kod. Preostalo 2 pokušaja"},
        {ResponseCode::pinNotOK, 5, "Wrong PIN code. 5 attempts remaining", "Netačan PIN kod. Preostalo 5 pokušaja"},
        {ResponseCode::pinNotOK, 11, "Wrong PIN code. 11 attempts remaining", "Netačan PIN kod. Preostalo 11 pokušaja"},
        {ResponseCode::pinNotOK, 21, "Wrong PIN code. 21 attempts remaining", "Netačan PIN kod. Preostalo 21 pokušaj"},
        {ResponseCode::pinNotOK, -1, "PIN is incorrect", "PIN nije ispravan"},
        {ResponseCode::cardLocked, 0, "Card is locked due to too many incorrect PIN attempts",
         "Kartica je zaključana zbog previše netačnih unosa PIN-a"},
        {ResponseCode::seCommunicationFailed, 2, "Error verifying PIN", "Greška pri verifikaciji PIN-a"},
    };
    for (const char *language : {"en", "sr"}) {
        // Lives for one pass of the loop; its destructor puts English back.
        test::HomeLanguage texts(QString::fromLatin1(language));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(c.attempts));
            // Comparing with a std::string compares the characters; two plain char pointers would
            // compare addresses.
            EXPECT_EQ(HomeStatusModel::pinErrorMessage(c.code, c.attempts),
                      QString::fromUtf8(language == std::string("en") ? c.english : c.serbian));
        }
    }
}

TEST(HomeStatusModelTest, SerbianRowsAndSheet)
{
    // Declared first and so destroyed last: the texts stay Serbian for as long as the model
    // exists.
    test::HomeLanguage texts(u"sr"_s);
    FakeHomeServices services;
    HomeStatusModel model(&services, false);
    Recorder recorder(model);
    model.setState(cardWithoutPin());
    EXPECT_EQ(model.row(u"reader"_s).value(u"title"_s), u"Čitač povezan: Reader B"_s);
    EXPECT_EQ(model.row(u"amount"_s).value(u"title"_s), u"Iznos: 12.5 / 1000.0"_s);
    EXPECT_EQ(model.row(u"pin"_s).value(u"title"_s), u"Unesi PIN"_s);
    model.tap(u"reader"_s);
    // Entry 1 is the line after the title. value() gives an empty string if no sheet came, so the
    // check fails instead of reading out of range.
    EXPECT_EQ(recorder.take().sheet.value(1), u"2 čitač povezan"_s);
}

} // namespace
} // namespace korvena
