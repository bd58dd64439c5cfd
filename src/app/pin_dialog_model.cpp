/*
 * Holds the digits typed for a PIN and derives the message box from the attempts left, the error
 * and the loading state. start reads the attempts once unless they are already set, and the result
 * comes back through setAttemptsRemaining. Typing goes through setText, which submits a complete
 * PIN by itself, except on the last attempt, which is left to confirm. The PIN leaves through the
 * submitted signal, and the field is emptied with each submission.
 */
#include "app/pin_dialog_model.h"

#include "app/home_services.h"
#include "utils/detached_task.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Takes QPointers because the dialog may be destroyed while the read is suspended; the model is
// therefore checked after the wait, not before it.
QCoro::Task<> readAttempts(QPointer<PinDialogModel> model, QPointer<HomeServices> services)
{
    std::optional<int> attempts;
    try {
        if (services)
            attempts = co_await services->getPinAttemptsRemaining();
    } catch (...) {
        // Unreadable: no box, and automatic submission stays on.
    }
    if (model)
        model->setAttemptsRemaining(attempts.value_or(-1));
}

} // namespace

PinDialogModel::PinDialogModel(QObject *parent) : QObject(parent)
{
    // The attempts text is built in C++: a new language builds it again.
    connect(&m_languageChange, &LanguageChangeWatch::languageChanged, this, &PinDialogModel::boxChanged);
}

void PinDialogModel::setAttemptsRemaining(int attempts)
{
    // Every negative value becomes -1, meaning unknown, so a call with -5 while -1 is stored
    // counts as no change.
    attempts = attempts < 0 ? -1 : attempts;
    const bool wasLoading = m_loading;
    // Before start the number is only stored; start then finds it and ends loading without a read.
    if (m_started)
        setLoading(false);
    if (attempts == m_attempts) {
        if (wasLoading != m_loading)
            Q_EMIT boxChanged();
        return;
    }
    m_attempts = attempts;
    Q_EMIT attemptsRemainingChanged();
    Q_EMIT boxChanged();
}

void PinDialogModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
    Q_EMIT boxChanged();
}

void PinDialogModel::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
    Q_EMIT boxChanged();
}

void PinDialogModel::start()
{
    if (m_started)
        return;
    // Set before the read begins, since setAttemptsRemaining ends loading only once this is true.
    m_started = true;
    if (m_attempts >= 0) {
        setLoading(false);
        return;
    }
    HomeServices *services = m_services ? m_services.data() : &HomeServices::current();
    startDetached(readAttempts(this, services), "PinInputDialog.readAttempts");
}

bool PinDialogModel::isBoxVisible() const
{
    return !m_loading && (!m_errorMessage.isEmpty() || m_attempts >= 0);
}

QString PinDialogModel::boxTone() const
{
    if (!m_errorMessage.isEmpty() || isLastAttempt())
        return u"error"_s;
    return m_attempts == 2 ? u"warning"_s : u"primary"_s;
}

QString PinDialogModel::boxIcon() const
{
    if (boxTone() != u"error"_s)
        return u"info"_s;
    return isLastAttempt() ? u"lock"_s : u"warning"_s;
}

QString PinDialogModel::attemptsText(int attempts)
{
    return tr("%n attempt(s) remaining", nullptr, attempts);
}

QString PinDialogModel::boxText() const
{
    // An error takes the place of the attempts count, but the lock warning is still added below it
    // on the last attempt.
    QString text = !m_errorMessage.isEmpty() ? m_errorMessage
                   : m_attempts >= 0         ? attemptsText(m_attempts)
                                             : QString();
    if (isLastAttempt())
        text += u'\n' + tr("Next incorrect PIN will lock the card");
    return text;
}

void PinDialogModel::replaceText(const QString &text)
{
    if (text == m_text)
        return;
    const bool wasComplete = isComplete();
    m_text = text;
    Q_EMIT textChanged();
    if (wasComplete != isComplete())
        Q_EMIT boxChanged();
}

void PinDialogModel::setText(const QString &input)
{
    QString digits;
    for (const QChar c : input) {
        // Compares with ASCII 0 to 9, so digits of other scripts are dropped too; "1a2" becomes
        // "12".
        if (c >= u'0' && c <= u'9' && digits.size() < defaultPinLength)
            digits.append(c);
    }
    const bool wasComplete = isComplete();
    replaceText(digits);
    // The first keystroke after a failed attempt takes the error away.
    if (wasComplete != isComplete() || !m_errorMessage.isEmpty())
        setErrorMessage(QString());
    if (isComplete() && !isLastAttempt())
        submit();
}

void PinDialogModel::submit()
{
    const QString pin = m_text;
    Q_EMIT submitted(pin);
    // Uses replaceText, not setText, so an error message set by a receiver of submitted is kept.
    replaceText(QString());
}

void PinDialogModel::submitFromKeyboard()
{
    if (isComplete() && !isLastAttempt())
        submit();
}

void PinDialogModel::confirm()
{
    if (!isConfirmVisible())
        return;
    // Copied first, because the next line empties m_text.
    const QString pin = m_text;
    replaceText(QString());
    Q_EMIT submitted(pin);
}

void PinDialogModel::close()
{
    replaceText(QString());
    Q_EMIT cancelled();
}

void PinDialogModel::toggleObscured()
{
    m_obscured = !m_obscured;
    Q_EMIT obscuredChanged();
}

} // namespace korvena
