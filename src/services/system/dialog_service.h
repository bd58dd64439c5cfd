#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace korvena {

class Status;
struct InvoiceResult;

// Tells the waiting operations of DialogService that a dialog closed.
class DialogServiceNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void closed(int id, const QVariant &result);
};

// Shows dialogs, sheets and snack bars for code without a screen of its own (services, the
// tray, asynchronous handlers). The user interface installs one presenter, the application's
// single dialog host; with none installed every operation shows nothing and completes at once.
class DialogService
{
public:
    // The host that puts dialogs on screen. open() shows the dialog of `kind` with `arguments`
    // and later emits closed(id) on the service's notifier when it is gone; showSnackBar() queues.
    class Presenter
    {
    public:
        virtual ~Presenter() = default;
        virtual void open(int id, const QString &kind, const QVariantMap &arguments) = 0;
        virtual void showSnackBar(const QString &text) = 0;
    };

    // The dialog kinds the host knows.
    static constexpr auto textDialog = "text";
    static constexpr auto pinDialog = "pin";
    static constexpr auto statusSheet = "status";
    static constexpr auto exploreData = "explore";
    static constexpr auto invoiceResult = "invoiceResult";
    static constexpr auto cardInvoice = "cardInvoice";

    DialogService() = delete;

    // Dialogs still open on the presenter before close unanswered.
    static void setPresenter(Presenter *presenter);
    [[nodiscard]] static Presenter *presenter();
    // The host reports a closed dialog here; `result` is what the dialog hands back (the PIN).
    static void reportClosed(int id, const QVariant &result = {});

    static void showSnackBar(const QString &text);
    static QCoro::Task<> showTextDialog(QString message, QString title);
    // Completes with the PIN when submitted, none when cancelled (after onCancel/onSubmit ran).
    static QCoro::Task<std::optional<QString>> showPinDialog(std::optional<int> attemptsLeft,
                                                             std::optional<QString> errorMessage);
    static QCoro::Task<> showStatusBottomSheet(const Status &status);
    static QCoro::Task<> showExploreDataDialog();
    static QCoro::Task<> showInvoiceResultDialog(const InvoiceResult &result);
    static QCoro::Task<> showCardInvoiceDialog(const InvoiceResult &result);

    // The arguments the host receives, as QML reads them.
    [[nodiscard]] static QVariantMap statusArguments(const Status &status);
    [[nodiscard]] static QVariantMap invoiceArguments(const InvoiceResult &result);

    // Receipt text split for the invoice dialog: body and closing line.
    struct ReceiptParts
    {
        QString body;
        QString closingLine;
    };
    [[nodiscard]] static ReceiptParts splitReceipt(const QString &journal);

    using Notifier = DialogServiceNotifier;
    [[nodiscard]] static Notifier &notifier();

private:
    static QCoro::Task<QVariant> open(QString kind, QVariantMap arguments);
};

} // namespace korvena
