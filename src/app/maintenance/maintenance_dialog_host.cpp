/*
 * Turns QML dialogs into questions that C++ coroutines can wait for. A confirmation, a date range
 * or a file choice takes a fresh id from m_nextId, emits a request signal and suspends in waitFor
 * until answered brings that id back; answerRange and refuse reach it through answer. The progress
 * dialog needs no id: its methods change shared fields and emit progressChanged, on which the QML
 * properties are read again. The other dialogs are passed on to DialogService.
 */
#include "app/maintenance/maintenance_dialog_host.h"

#include "models/exceptions/app_exception.h"
#include "services/system/dialog_service.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"
#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const QString refusal = QStringLiteral("refused");

// The Qt Quick dialogs answer with file URLs; a chooser that could not be shown, with its reason.
std::optional<QString> localPath(const QVariant &value)
{
    // Tested before the text conversion: a map has no string form, so toString would give an empty
    // text and the refusal would pass for a cancelled chooser.
    if (value.typeId() == QMetaType::QVariantMap && value.toMap().contains(refusal))
        throw GeneralException("The file dialog cannot be shown: " + value.toMap().value(refusal).toString().toStdString());
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text);
    return url.isLocalFile() ? url.toLocalFile() : text;
}

} // namespace

MaintenanceDialogHost &MaintenanceDialogHost::instance()
{
    static MaintenanceDialogHost host;
    return host;
}

MaintenanceDialogHost *MaintenanceDialogHost::create(QQmlEngine *, QJSEngine *)
{
    // The QML engine could otherwise claim the object and delete it, though it is a function-local
    // static that C++ code uses too.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

bool MaintenanceDialogHost::hasHost() const
{
    // One signal stands for the whole host: a connection to confirmRequested is taken to mean that
    // range and chooser requests are handled too.
    return isSignalConnected(QMetaMethod::fromSignal(&MaintenanceDialogHost::confirmRequested));
}

QCoro::Task<QVariant> MaintenanceDialogHost::waitFor(int id)
{
    QPointer<MaintenanceDialogHost> self(this);
    while (self) {
        // Several requests may be open at once, and an answer wakes each waiter. With ids 4 and 5
        // open, the answer for 5 also wakes the waiter for 4, which discards it and listens again.
        const auto [answeredId, value] = co_await qCoro(this, &MaintenanceDialogHost::answered);
        if (answeredId == id)
            co_return value;
    }
    co_return QVariant();
}

void MaintenanceDialogHost::answer(int id, const QVariant &value)
{
    // Queued: an answer given while the request is still being emitted (a chooser refused at once)
    // reaches the waiter, which starts listening only after the emit.
    QMetaObject::invokeMethod(this, [this, id, value] { Q_EMIT answered(id, value); }, Qt::QueuedConnection);
}

void MaintenanceDialogHost::refuse(int id, const QString &reason)
{
    Logger::error("[MaintenanceDialogs] the file dialog cannot be shown: " + reason.toStdString());
    answer(id, QVariantMap{{refusal, reason}});
}

void MaintenanceDialogHost::noteChooserShown(const QString &title)
{
    Logger::info("[MaintenanceDialogs] file dialog shown: " + title.toStdString());
}

void MaintenanceDialogHost::answerRange(int id, QDate start, QDate end)
{
    answer(id, QVariantList{start, end});
}

QCoro::Task<bool> MaintenanceDialogHost::confirm(QString title, QString text, QString cancelLabel,
                                                 QString confirmLabel, bool dismissible)
{
    if (!hasHost())
        co_return false;
    const int id = m_nextId++;
    Q_EMIT confirmRequested(id, title, text, cancelLabel, confirmLabel, dismissible);
    const QVariant value = co_await waitFor(id);
    // An answer without a value is an invalid QVariant, which converts to false, so a dialog
    // closed without a choice counts as no.
    co_return value.toBool();
}

void MaintenanceDialogHost::openProgress(QString title, QString text, bool cancellable)
{
    m_progressOpen = true;
    m_progressTitle = title;
    m_progressText = text;
    // The previous run's count must not show in the new dialog before the work reports its own.
    m_progressCount.clear();
    m_progressCancellable = cancellable;
    Q_EMIT progressChanged();
}

void MaintenanceDialogHost::setProgressText(QString text)
{
    m_progressText = text;
    Q_EMIT progressChanged();
}

void MaintenanceDialogHost::setProgressCount(int position, int total)
{
    m_progressCount = QString::number(position) + u" / "_s + QString::number(total);
    Q_EMIT progressChanged();
}

void MaintenanceDialogHost::closeProgress()
{
    m_progressOpen = false;
    Q_EMIT progressChanged();
}

void MaintenanceDialogHost::cancelProgress()
{
    closeProgress();
}

// Text dialogs, snack bars, the status sheet, the invoice dialogs and the explorer are the
// application's shared dialogs.
QCoro::Task<> MaintenanceDialogHost::showTextDialog(QString message, QString title)
{
    co_await DialogService::showTextDialog(message, title);
}

void MaintenanceDialogHost::showSnackBar(QString text)
{
    DialogService::showSnackBar(text);
}

QCoro::Task<> MaintenanceDialogHost::showStatusBottomSheet(Status status)
{
    co_await DialogService::showStatusBottomSheet(status);
}

QCoro::Task<> MaintenanceDialogHost::showExploreDataDialog()
{
    co_await DialogService::showExploreDataDialog();
}

QCoro::Task<> MaintenanceDialogHost::showInvoiceResultDialog(InvoiceResult result)
{
    co_await DialogService::showInvoiceResultDialog(result);
}

QCoro::Task<> MaintenanceDialogHost::showCardInvoiceDialog(InvoiceResult result)
{
    co_await DialogService::showCardInvoiceDialog(result);
}

QCoro::Task<std::optional<ErrorLogExportRange>> MaintenanceDialogHost::showErrorLogExportDialog()
{
    if (!hasHost())
        co_return std::nullopt;
    const int id = m_nextId++;
    Q_EMIT errorLogRangeRequested(id);
    const QVariantList dates = (co_await waitFor(id)).toList();
    // A closed dialog answers without a value, which converts to an empty list and ends here;
    // answerRange sends exactly two dates.
    if (dates.size() != 2)
        co_return std::nullopt;
    const QDate start = dates[0].toDate();
    const QDate end = dates[1].toDate();
    // Whole days, both ends included: choosing 5 March twice spans 00:00:00 to 23:59:59 of that
    // day.
    co_return ErrorLogExportRange{
        DateTime::fromFields({start.year(), start.month(), start.day(), 0, 0, 0, 0, 0}, false),
        DateTime::fromFields({end.year(), end.month(), end.day(), 23, 59, 59, 0, 0}, false)};
}

QCoro::Task<std::optional<QString>> MaintenanceDialogHost::pickFile(QString title)
{
    if (!hasHost())
        co_return std::nullopt;
    const int id = m_nextId++;
    Q_EMIT fileRequested(id, title);
    // localPath throws for a refused chooser, so the caller gets an exception there and an empty
    // optional for a cancelled one.
    co_return localPath(co_await waitFor(id));
}

QCoro::Task<std::optional<QString>> MaintenanceDialogHost::pickFolder(QString title)
{
    if (!hasHost())
        co_return std::nullopt;
    const int id = m_nextId++;
    Q_EMIT folderRequested(id, title);
    co_return localPath(co_await waitFor(id));
}

} // namespace korvena
