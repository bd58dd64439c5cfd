#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>

namespace korvena::test {

// What the QML tests need from the C++ side: the saved language, notifications, the dialog
// service and the registry, all real.
class QmlTestHelper : public QObject
{
    Q_OBJECT
    // The number of DialogService operations that have completed.
    Q_PROPERTY(int completedDialogs READ completedDialogs NOTIFY completedDialogsChanged)

public:
    using QObject::QObject;

    // Stores (or with "" removes) "app_language"; `done` is emitted when written.
    Q_INVOKABLE void saveLanguage(const QString &code);
    // Raises `count` distinct active notifications (0 dismisses all).
    Q_INVOKABLE void setActiveNotifications(int count);
    // Publishes the card and PIN flags at once (a direct state set).
    Q_INVOKABLE void setCardState(bool cardPresent, bool pinEntered);
    Q_INVOKABLE void showTextDialog(const QString &message, const QString &title);
    Q_INVOKABLE void showStatusSheet(const QVariantMap &fields);
    Q_INVOKABLE void showInvoiceDialog(const QString &kind, const QVariantMap &fields);
    Q_INVOKABLE void showSnackBar(const QString &text);
    // A receipt as the program writes it for a sale of three items paid in cash: 40 columns,
    // lines ended by CR LF.
    Q_INVOKABLE QString realReceipt();
    // What a scanner reads from the item as the window draws it (zbarimg on its pixels); "" for nothing.
    Q_INVOKABLE QString scanQrCode(QQuickItem *item);
    // Empties the registry and fills it again, as a service restart does.
    Q_INVOKABLE void rebuildRegistry();
    // Looks up the registry's card reader service (creating it) and tells whether it was started.
    Q_INVOKABLE bool isCardReaderStarted();
    [[nodiscard]] int completedDialogs() const { return m_completed; }
    void countCompleted()
    {
        ++m_completed;
        Q_EMIT completedDialogsChanged();
    }

Q_SIGNALS:
    void done();
    void completedDialogsChanged();

private:
    int m_completed = 0;
};

} // namespace korvena::test
