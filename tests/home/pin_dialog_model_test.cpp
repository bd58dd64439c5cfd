/*
 * Exercises PinDialogModel directly, with no dialog host around it. The attempts count and error
 * text set before start() choose the message box's look and decide whether the fourth digit
 * submits the PIN or the user must confirm. When no count was set, start() reads it through the
 * services, and the result is there after test::settle().
 */
#include "app/pin_dialog_model.h"
#include "home/fake_home_services.h"
#include "home/home_test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena {
namespace {

TEST(PinDialogModelTest, AttemptsBoxToneIconAndText)
{
    struct Case { int attempts; QString error; const char *tone; const char *icon; QString text; bool autoSubmits; };
    const QString lockLine = u"\nNext incorrect PIN will lock the card"_s;
    // Without an error the tone follows the count: 3 primary, 2 warning, 1 error. An error text
    // replaces the count text and makes the tone error at any count. The last attempt always
    // brings the lock icon, the extra line and the end of automatic submission, so a typing slip
    // cannot lock the card by itself.
    const std::vector<Case> cases{
        {3, {}, "primary", "info", u"3 attempts remaining"_s, true},
        {2, {}, "warning", "info", u"2 attempts remaining"_s, true},
        {1, {}, "error", "lock", u"1 attempt remaining"_s + lockLine, false},
        {2, u"Wrong PIN code. 2 attempts remaining"_s, "error", "warning", u"Wrong PIN code. 2 attempts remaining"_s, true},
        {-1, u"PIN is incorrect"_s, "error", "warning", u"PIN is incorrect"_s, true},
        {1, u"Wrong PIN code. 1 attempt remaining"_s, "error", "lock", u"Wrong PIN code. 1 attempt remaining"_s + lockLine,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        PinDialogModel model;
        model.setAttemptsRemaining(c.attempts);
        model.setErrorMessage(c.error);
        model.start();
        EXPECT_FALSE(model.isLoading());
        EXPECT_TRUE(model.isBoxVisible());
        EXPECT_EQ(model.boxTone(), QString::fromLatin1(c.tone));
        EXPECT_EQ(model.boxIcon(), QString::fromLatin1(c.icon));
        EXPECT_EQ(model.boxText(), c.text);
        EXPECT_EQ(model.hasErrorBorders(), !c.error.isEmpty());

        QStringList submitted;
        QObject::connect(&model, &PinDialogModel::submitted, &model, [&](const QString &pin) { submitted.append(pin); });
        // The letter is dropped, which leaves the four digits 1234 and so a complete PIN.
        model.setText(u"12a34"_s);
        EXPECT_FALSE(model.hasErrorBorders()); // the first keystroke clears the error
        EXPECT_EQ(submitted.size(), c.autoSubmits ? 1 : 0);
        EXPECT_EQ(model.isConfirmVisible(), !c.autoSubmits);
        // On the last attempt Enter is ignored as well; only confirm() sends the PIN.
        if (!c.autoSubmits) {
            model.submitFromKeyboard();
            EXPECT_TRUE(submitted.isEmpty());
            model.confirm();
        }
        EXPECT_EQ(submitted, QStringList{u"1234"_s});
        // The field is emptied once the PIN has been handed over.
        EXPECT_EQ(model.text(), QString());
    }
}

TEST(PinDialogModelTest, ReadsTheAttemptsWhenTheHostBroughtNone)
{
    test::FakeHomeServices services;
    services.attemptsRemaining = 2;
    PinDialogModel model;
    model.setServices(&services);
    // Already loading before start(), because services are set and no count is.
    EXPECT_TRUE(model.isLoading());
    model.start();
    test::settle();
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.attemptsRemaining(), 2);
    EXPECT_EQ(model.boxTone(), u"warning"_s);

    // Unreadable: no box, automatic submission stays on.
    services.attemptsFail = true;
    PinDialogModel unreadable;
    unreadable.setServices(&services);
    unreadable.start();
    test::settle();
    EXPECT_FALSE(unreadable.isLoading());
    EXPECT_FALSE(unreadable.isBoxVisible());
    bool submitted = false;
    QObject::connect(&unreadable, &PinDialogModel::submitted, &unreadable, [&] { submitted = true; });
    unreadable.setText(u"4321"_s);
    EXPECT_TRUE(submitted);
}

TEST(PinDialogModelTest, EnterAfterThreeDigitsDoesNothingAndCloseCancels)
{
    PinDialogModel model;
    model.setAttemptsRemaining(3);
    model.start();
    int submitted = 0;
    int cancelled = 0;
    QObject::connect(&model, &PinDialogModel::submitted, &model, [&] { ++submitted; });
    QObject::connect(&model, &PinDialogModel::cancelled, &model, [&] { ++cancelled; });
    model.setText(u"123"_s);
    // Three digits are one short, so nothing is sent and the text stays for the user to complete.
    model.submitFromKeyboard();
    EXPECT_EQ(submitted, 0);
    EXPECT_EQ(model.text(), u"123"_s);
    model.close();
    EXPECT_EQ(cancelled, 1);
    // Closing also wipes what was typed.
    EXPECT_EQ(model.text(), QString());
}

TEST(PinDialogModelTest, SerbianAttemptsText)
{
    test::HomeLanguage serbian(u"sr"_s);
    struct Case { int n; const char *text; };
    for (const Case &c : std::vector<Case>{{1, "Preostalo 1 pokušaj"}, {2, "Preostalo 2 pokušaja"},
                                           {5, "Preostalo 5 pokušaja"}, {11, "Preostalo 11 pokušaja"},
                                           {21, "Preostalo 21 pokušaj"}}) {
        EXPECT_EQ(PinDialogModel::attemptsText(c.n), QString::fromUtf8(c.text));
    }
    PinDialogModel model;
    model.setAttemptsRemaining(1);
    model.start();
    // The last attempt joins two translated texts with a line break: the singular count and the
    // lock warning.
    EXPECT_EQ(model.boxText(), u"Preostalo 1 pokušaj\nSledeći netačan PIN će zaključati karticu"_s);
}

} // namespace
} // namespace korvena
