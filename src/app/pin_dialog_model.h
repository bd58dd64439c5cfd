#pragma once

#include "app/home_services.h"
#include "l10n/language_change_watch.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace korvena {



// The rules of the PIN entry dialog: attempts box, auto-submission, the last-attempt
// confirmation and the error of a previous attempt. It verifies nothing; it hands the PIN on.
class PinDialogModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // -1 while the count is not known.
    Q_PROPERTY(int attemptsRemaining READ attemptsRemaining WRITE setAttemptsRemaining NOTIFY attemptsRemainingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(int pinLength READ pinLength CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool complete READ isComplete NOTIFY textChanged)
    Q_PROPERTY(bool obscured READ isObscured NOTIFY obscuredChanged)
    // The attempts box: shown, its tone ("primary", "warning", "error"), icon ("info", "warning", "lock") and text.
    Q_PROPERTY(bool boxVisible READ isBoxVisible NOTIFY boxChanged)
    Q_PROPERTY(QString boxTone READ boxTone NOTIFY boxChanged)
    Q_PROPERTY(QString boxIcon READ boxIcon NOTIFY boxChanged)
    Q_PROPERTY(QString boxText READ boxText NOTIFY boxChanged)
    Q_PROPERTY(bool errorBorders READ hasErrorBorders NOTIFY errorMessageChanged)
    Q_PROPERTY(bool confirmVisible READ isConfirmVisible NOTIFY boxChanged)

public:
    static constexpr int defaultPinLength = 4;

    explicit PinDialogModel(QObject *parent = nullptr);

    [[nodiscard]] int attemptsRemaining() const { return m_attempts; }
    void setAttemptsRemaining(int attempts);
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString &message);
    [[nodiscard]] int pinLength() const { return defaultPinLength; }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] bool isComplete() const { return m_text.size() == defaultPinLength; }
    [[nodiscard]] bool isObscured() const { return m_obscured; }
    [[nodiscard]] bool isBoxVisible() const;
    [[nodiscard]] QString boxTone() const;
    [[nodiscard]] QString boxIcon() const;
    [[nodiscard]] QString boxText() const;
    [[nodiscard]] bool hasErrorBorders() const { return !m_errorMessage.isEmpty(); }
    [[nodiscard]] bool isConfirmVisible() const { return isLastAttempt() && isComplete(); }

    // Known and at most one: nothing is submitted without "Confirm".
    [[nodiscard]] bool isLastAttempt() const { return m_attempts >= 0 && m_attempts <= 1; }

    // "3 attempts remaining" in the current language.
    [[nodiscard]] static QString attemptsText(int attempts);

    // The seam to read the attempts from when the host brought none; the program's by default.
    void setServices(HomeServices *services) { m_services = services; }

    // Called once the host has set the attempts and the error: reads the attempts when none came.
    Q_INVOKABLE void start();
    // The field's new content; non-digits are dropped and it is cut to the PIN length.
    Q_INVOKABLE void setText(const QString &input);
    Q_INVOKABLE void submitFromKeyboard();
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void close();
    Q_INVOKABLE void toggleObscured();

Q_SIGNALS:
    void attemptsRemainingChanged();
    void errorMessageChanged();
    void textChanged();
    void loadingChanged();
    void obscuredChanged();
    void boxChanged();
    void submitted(const QString &pin);
    void cancelled();

private:
    void setLoading(bool loading);
    void replaceText(const QString &text);
    void submit();

    int m_attempts = -1;
    QString m_errorMessage;
    QString m_text;
    bool m_loading = true;
    bool m_obscured = true;
    bool m_started = false;
    QPointer<HomeServices> m_services;
    LanguageChangeWatch m_languageChange;
};

} // namespace korvena
