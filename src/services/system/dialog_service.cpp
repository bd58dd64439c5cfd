/*
 * Turns dialogs shown by an outside host into operations that can be awaited. Each request gets an
 * id, goes to the installed presenter, and waits until the notifier reports that id closed; the
 * reported value becomes the result. The presenter, the id counter and the set of open ids are
 * shared by all calls without a lock, so they must be used from one thread. Replacing the
 * presenter closes what the old one still had open, which releases the waiting callers.
 */
#include "services/system/dialog_service.h"

#include "models/esdc/invoice_result.h"
#include "models/taxcore/status.h"

#include <QCoro/QCoroSignal>
#include <QStringList>

#include <set>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Not owned. The host must install another presenter or null before it is destroyed, since calls
// go straight through this pointer.
DialogService::Presenter *currentPresenter = nullptr;
// Raised before use, so the first dialog is 1. The count runs on across presenters, which keeps a
// late close from an old host from matching a new dialog.
int lastDialogId = 0;
// Opened on the current presenter and not closed yet.
std::set<int> openDialogs;

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

QStringList texts(const std::vector<std::string> &values)
{
    QStringList list;
    for (const std::string &value : values)
        list.append(text(value));
    return list;
}

} // namespace

void DialogService::setPresenter(Presenter *presenter)
{
    if (presenter == currentPresenter)
        return;
    // Switched before the closes are reported: code that runs in answer to a close may open
    // another dialog, and that one must go to the new presenter.
    currentPresenter = presenter;
    // A host that goes away takes its dialogs with it: they close unanswered, so no one waits
    // for them for ever.
    const std::set<int> orphaned = std::exchange(openDialogs, {});
    // Walks a separate copy, because finishing or opening a dialog changes openDialogs.
    for (const int id : orphaned)
        reportClosed(id);
}

DialogService::Presenter *DialogService::presenter()
{
    return currentPresenter;
}

DialogService::Notifier &DialogService::notifier()
{
    static Notifier instance;
    return instance;
}

// The id is not checked here: one that nobody waits for matches no listener. The default result is
// an invalid value, which stands for unanswered.
void DialogService::reportClosed(int id, const QVariant &result)
{
    Q_EMIT notifier().closed(id, result);
}

void DialogService::showSnackBar(const QString &text)
{
    if (currentPresenter)
        currentPresenter->showSnackBar(text);
}

QCoro::Task<QVariant> DialogService::open(QString kind, QVariantMap arguments)
{
    // Gives the same invalid value as an unanswered dialog, so callers need no separate case for a
    // missing host.
    if (!currentPresenter)
        co_return QVariant();
    const int id = ++lastDialogId;
    // Listen before opening: a host may close a dialog before control comes back here.
    std::optional<QVariant> result;
    // The signal is shared by all dialogs, so this listener keeps only the value for its own id.
    // It writes into a local of this coroutine and must be disconnected before that local ends.
    QMetaObject::Connection connection =
        QObject::connect(&notifier(), &Notifier::closed, &notifier(), [&result, id](int closedId, const QVariant &value) {
            if (closedId == id)
                result = value;
        });
    // Registered before the host is called, so a presenter replaced during that call still closes
    // this dialog.
    openDialogs.insert(id);
    currentPresenter->open(id, kind, arguments);
    // Any dialog's close wakes this wait. With 3 and 4 open, closing 4 wakes the wait for 3, which
    // finds no result and waits again. If the host closed the dialog inside open(), the result is
    // already there and nothing is awaited.
    while (!result)
        co_await qCoro(&notifier(), &Notifier::closed);
    QObject::disconnect(connection);
    openDialogs.erase(id);
    co_return *result;
}

QCoro::Task<> DialogService::showTextDialog(QString message, QString title)
{
    QVariantMap arguments;
    arguments.insert(u"message"_s, message);
    arguments.insert(u"title"_s, title);
    co_await open(QString::fromLatin1(textDialog), arguments);
}

QCoro::Task<std::optional<QString>> DialogService::showPinDialog(std::optional<int> attemptsLeft,
                                                                 std::optional<QString> errorMessage)
{
    QVariantMap arguments;
    arguments.insert(u"pinLength"_s, 4);
    // Absent values leave their keys out of the map instead of sending a zero or an empty text.
    if (attemptsLeft)
        arguments.insert(u"attemptsLeft"_s, *attemptsLeft);
    if (errorMessage)
        arguments.insert(u"errorMessage"_s, *errorMessage);
    const QVariant pin = co_await open(QString::fromLatin1(pinDialog), arguments);
    // Invalid means closed without an answer, null that the dialog handed back nothing; both count
    // as cancelled. An empty string is still returned as a PIN.
    if (!pin.isValid() || pin.isNull())
        co_return std::nullopt;
    co_return pin.toString();
}

// The keys are the contract with the host's QML: renaming one here needs the same change there.
QVariantMap DialogService::statusArguments(const Status &status)
{
    QVariantList gsc;
    for (int code : status.gsc)
        gsc.append(code);
    return {
        {u"make"_s, text(status.make)},
        {u"model"_s, text(status.model)},
        {u"deviceSerialNumber"_s, text(status.deviceSerialNumber)},
        {u"uid"_s, text(status.uid)},
        {u"protocolVersion"_s, text(status.protocolVersion)},
        {u"secureElementVersion"_s, text(status.secureElementVersion)},
        {u"hardwareVersion"_s, text(status.hardwareVersion)},
        {u"softwareVersion"_s, text(status.softwareVersion)},
        {u"isPinRequired"_s, status.isPinRequired},
        {u"auditRequired"_s, status.auditRequired},
        {u"lastInvoiceNumber"_s, text(status.lastInvoiceNumber)},
        {u"sdcDateTime"_s, text(status.sdcDateTime)},
        {u"taxCoreApi"_s, text(status.taxCoreApi)},
        {u"supportedLanguages"_s, texts(status.supportedLanguages)},
        {u"mssc"_s, texts(status.mssc)},
        {u"gsc"_s, gsc},
    };
}

// Expects the journal to end with a line break. "A\r\nB\r\nC\r\n" splits into A, B, C and an empty
// piece; the body becomes "A\r\nB" and the closing line "C". The piece after the last break goes
// into neither part. Text without a break is all body.
DialogService::ReceiptParts DialogService::splitReceipt(const QString &journal)
{
    const QStringList pieces = journal.split(u"\r\n"_s);
    if (pieces.size() < 2)
        return {journal, {}};
    return {pieces.mid(0, pieces.size() - 2).join(u"\r\n"_s), pieces.at(pieces.size() - 2)};
}

QVariantMap DialogService::invoiceArguments(const InvoiceResult &result)
{
    const ReceiptParts receipt = splitReceipt(text(result.journal));
    return {
        {u"invoiceNumber"_s, text(result.invoiceNumber)},
        {u"invoiceCounter"_s, text(result.invoiceCounter)},
        {u"verificationUrl"_s, text(result.verificationUrl)},
        {u"body"_s, receipt.body},
        {u"closingLine"_s, receipt.closingLine},
    };
}

QCoro::Task<> DialogService::showStatusBottomSheet(const Status &status)
{
    // The map is built before the first wait, so the status is not read again while the sheet is
    // open.
    co_await open(QString::fromLatin1(statusSheet), statusArguments(status));
}

QCoro::Task<> DialogService::showExploreDataDialog()
{
    co_await open(QString::fromLatin1(exploreData), QVariantMap());
}

QCoro::Task<> DialogService::showInvoiceResultDialog(const InvoiceResult &result)
{
    co_await open(QString::fromLatin1(invoiceResult), invoiceArguments(result));
}

QCoro::Task<> DialogService::showCardInvoiceDialog(const InvoiceResult &result)
{
    // Sends the same arguments as showInvoiceResultDialog(); only the kind tells the host which
    // dialog to show.
    co_await open(QString::fromLatin1(cardInvoice), invoiceArguments(result));
}

} // namespace korvena
