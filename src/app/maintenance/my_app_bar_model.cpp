/*
 * Runs the app bar's maintenance actions and opens its links. QML passes an action by name,
 * trigger checks it against the card and PIN flags kept from AppStateManager, and run awaits the
 * matching handler in a detached task. The longer handlers ask or pick first, open the progress
 * dialog, do the work in a try block that stores a failure as text, close the progress and then
 * show one result dialog. The model can be destroyed while they are suspended, so they hold a
 * QPointer to it and check it after waiting, and keep their own shared pointer to the dialogs.
 */
#include "app/maintenance/my_app_bar_model.h"

#include "app/maintenance/maintenance_dialog_host.h"
#include "app/maintenance/program_maintenance_actions.h"
#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "server/sdc_server.h"
#include "services/command_import_service.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/registry/service_locator.h"
#include "services/system/error_log_service.h"
#include "services/system/file_service.h"
#include "services/taxcore/local_audit_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QDesktopServices>
#include <QMetaEnum>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Holds the implementation a new model starts with, in a function-local static so that it exists
// on first use. While it is empty, the constructor falls back to the program's own; the two
// functions below work alike.
std::shared_ptr<MaintenanceActions> &defaultActions()
{
    static std::shared_ptr<MaintenanceActions> actions;
    return actions;
}
std::shared_ptr<MenuDialogs> &defaultDialogs()
{
    static std::shared_ptr<MenuDialogs> dialogs;
    return dialogs;
}
std::shared_ptr<FilePicker> &defaultPicker()
{
    static std::shared_ptr<FilePicker> picker;
    return picker;
}

QString text(const std::exception &e)
{
    return QString::fromStdString(exceptionText(e));
}

// "setTaxRates" of "CommandType.setTaxRates".
QString typeName(CommandType type)
{
    return QString::fromStdString(toString(type)).section(u'.', -1);
}

// Shows nothing when there is nowhere to show it (no shell yet).
class SilentDialogs : public MenuDialogs
{
public:
    QCoro::Task<bool> confirm(QString, QString, QString, QString, bool) override { co_return false; }
    void openProgress(QString, QString, bool) override {}
    void setProgressText(QString) override {}
    void setProgressCount(int, int) override {}
    void closeProgress() override {}
    bool isProgressOpen() const override { return false; }
    QCoro::Task<> showTextDialog(QString, QString) override { co_return; }
    void showSnackBar(QString) override {}
    QCoro::Task<> showStatusBottomSheet(Status) override { co_return; }
    QCoro::Task<> showExploreDataDialog() override { co_return; }
    QCoro::Task<> showInvoiceResultDialog(InvoiceResult) override { co_return; }
    QCoro::Task<> showCardInvoiceDialog(InvoiceResult) override { co_return; }
    QCoro::Task<std::optional<ErrorLogExportRange>> showErrorLogExportDialog() override { co_return std::nullopt; }
};

} // namespace

// Takes effect for models constructed afterwards, since the constructor copies the pointer; the
// same holds for the default dialogs and picker.
void MyAppBarModel::setDefaultActions(std::shared_ptr<MaintenanceActions> actions)
{
    defaultActions() = std::move(actions);
}
void MyAppBarModel::setDefaultDialogs(std::shared_ptr<MenuDialogs> dialogs)
{
    defaultDialogs() = std::move(dialogs);
}
void MyAppBarModel::setDefaultPicker(std::shared_ptr<FilePicker> picker)
{
    defaultPicker() = std::move(picker);
}

MyAppBarModel::MyAppBarModel(QObject *parent)
    : QObject(parent), m_picker(defaultPicker()), m_actions(defaultActions())
{
    // The program's own: the Qt Quick dialogs and choosers, the coordinator and the back end.
    if (!m_actions)
        m_actions = std::make_shared<ProgramMaintenanceActions>();
    if (!m_picker)
        m_picker = unownedService<FilePicker>(MaintenanceDialogHost::instance());
    // Goes through setDialogs, which guarantees that m_dialogs is not null.
    setDialogs(defaultDialogs() ? defaultDialogs() : unownedService<MenuDialogs>(MaintenanceDialogHost::instance()));
    // The current flags are copied before listening starts, so the first published state is
    // compared with real values.
    const AppState &state = AppStateManager::instance().state();
    m_isCardPresent = state.isCardPresent;
    m_isPinEntered = state.isPinEntered;
    m_stateSubscription = AppStateManager::instance().stateStream().listen(this, [this](const AppState &state) {
        // A state that leaves both flags as they were cannot change what isEnabled answers, so QML
        // is not told about it.
        if (state.isCardPresent == m_isCardPresent && state.isPinEntered == m_isPinEntered)
            return;
        m_isCardPresent = state.isCardPresent;
        m_isPinEntered = state.isPinEntered;
        Q_EMIT stateChanged();
    });
}

MyAppBarModel::~MyAppBarModel()
{
    // The listener captures this, so it must be stopped before the object goes.
    m_stateSubscription.cancel();
}

void MyAppBarModel::setDialogs(std::shared_ptr<MenuDialogs> dialogs)
{
    // A null argument selects SilentDialogs, so the handlers can call m_dialogs without a null
    // check. Its confirm answers false, so a restart or an audit export then stops at the
    // question.
    m_dialogs = dialogs ? std::move(dialogs) : std::make_shared<SilentDialogs>();
}

// Restart and local audit need no card, status needs a card, and the rest need the PIN as well.
// With a card present and no PIN entered, status is enabled while notifyOnline is not.
bool MyAppBarModel::isEnabled(MenuAction action, bool cardPresent, bool pinEntered)
{
    switch (action) {
    case MenuAction::restartServices:
    case MenuAction::startLocalAudit:
        return true;
    case MenuAction::status:
        return cardPresent;
    default:
        // An action added to the enum without a case of its own lands here and so needs both card
        // and PIN.
        return cardPresent && pinEntered;
    }
}

bool MyAppBarModel::isEnabled(MenuAction action) const
{
    return isEnabled(action, m_isCardPresent, m_isPinEntered);
}

namespace {
// Finds an enumerator by its name through Qt's meta-object data, so the enum has to be registered
// there. An unknown name gives an empty optional, which isEnabledByName reports as disabled and
// the other two callers ignore.
template<typename E>
std::optional<E> byName(const QString &name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<E>().keyToValue(name.toLatin1().constData(), &ok);
    return ok ? std::optional<E>(static_cast<E>(value)) : std::nullopt;
}
} // namespace

bool MyAppBarModel::isEnabledByName(const QString &action) const
{
    const std::optional<MenuAction> value = byName<MenuAction>(action);
    return value && isEnabled(*value);
}

void MyAppBarModel::triggerByName(const QString &action)
{
    if (const std::optional<MenuAction> value = byName<MenuAction>(action))
        trigger(*value);
}

void MyAppBarModel::openLinkByName(const QString &link)
{
    if (const std::optional<Link> value = byName<Link>(link))
        openLink(*value);
}

void MyAppBarModel::trigger(MenuAction action)
{
    // The guard sits here because run does not check again; a tap that arrives after the card was
    // removed is dropped.
    if (!isEnabled(action))
        return;
    startDetached(run(action), "MyAppBar._handleMenuAction");
}

QCoro::Task<> MyAppBarModel::run(MenuAction action)
{
    switch (action) {
    case MenuAction::restartServices:
        co_await restartServices();
        break;
    case MenuAction::notifyOnline:
        co_await notifyOnline();
        break;
    case MenuAction::installCommands:
        co_await installCommands();
        break;
    case MenuAction::startLocalAudit:
        co_await startLocalAudit();
        break;
    case MenuAction::createTestInvoice:
        co_await createTestInvoice();
        break;
    case MenuAction::previewLastInvoice:
        co_await previewLastInvoice();
        break;
    case MenuAction::readLastInvoiceFromCard:
        co_await readLastInvoiceFromCard();
        break;
    case MenuAction::exploreData:
        co_await m_dialogs->showExploreDataDialog();
        break;
    case MenuAction::status:
        co_await showStatus();
        break;
    }
}

QCoro::Task<> MyAppBarModel::restartServices()
{
    // Both are needed across the waits below: the weak pointer tells whether the model is still
    // there, and the copied shared pointer keeps the same dialogs in use from question to result,
    // even if setDialogs replaces m_dialogs meanwhile.
    QPointer<MyAppBarModel> self(this);
    const std::shared_ptr<MenuDialogs> shown = m_dialogs;
    const QString title = tr("Confirm Restart");
    const QString question =
        tr("This will restart all SDC services. The application may be temporarily unavailable. Continue?");
    const QString cancel = tr("Cancel");
    const QString restart = tr("Restart");
    const bool confirmed = co_await shown->confirm(title, question, cancel, restart, true);
    if (!self || !confirmed)
        co_return;
    shown->openProgress({}, tr("Restarting services..."), false);
    // C++ does not allow co_await inside a catch handler, so the failure is kept as text and its
    // dialog is shown after the try block.
    std::optional<QString> failure;
    try {
        if (!m_actions)
            throw GeneralException("Service restart not available");
        // Captures the dialogs and not this, so a progress text that arrives after the model is
        // gone does not touch it.
        std::function<void(const QString &)> onProgress = [shown](const QString &progress) {
            shown->setProgressText(progress);
        };
        co_await m_actions->restartAllServices(onProgress);
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar._performRestart] " + exceptionText(e));
        failure = text(e);
    }
    if (!self)
        co_return;
    // Closed first, so that the result dialog does not appear while the progress dialog is still
    // up.
    shown->closeProgress();
    if (failure)
        {
            const QString message = tr("Failed to restart services: %1").arg(*failure);
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
    else
        {
            const QString message = tr("Services restarted successfully");
            const QString title = tr("Success");
            co_await shown->showTextDialog(message, title);
        }
}

QCoro::Task<> MyAppBarModel::notifyOnline()
{
    QPointer<MyAppBarModel> self(this);
    AppStateManager &state = AppStateManager::instance();
    // Progress is shown through the application's shared loading state instead of the progress
    // dialog, so the flag and its message are set before the request and reset after it.
    AppStateUpdate loading;
    loading.isLoading = true;
    loading.loadingMessage = std::optional<QString>(tr("Notifying online status..."));
    state.updateAppState(loading);
    bool notified = false;
    QString reason;
    try {
        if (!m_actions)
            throw GeneralException("Online notification not available");
        co_await m_actions->notifyTaxCoreOnline();
        // Set before the amount refresh: once the notification has gone through, a failing refresh
        // is logged but the user is still told of success.
        notified = true;
        // The reply's commands may have changed what the card counts.
        co_await InvoiceService::instance().refreshAmountStatus();
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar._handleNotifyOnline] " + exceptionText(e));
        if (!notified)
            reason = text(e);
    }
    // Runs after success and failure alike and ahead of the check of self, because the loading
    // state belongs to the whole application and would otherwise stay on once the model is gone.
    AppStateUpdate done;
    done.isLoading = false;
    done.loadingMessage = std::optional<QString>();
    state.updateAppState(done);
    if (!self)
        co_return;
    if (notified)
        m_dialogs->showSnackBar(tr("Online status notified successfully"));
    else
        m_dialogs->showSnackBar(tr("Failed to notify online status") + u": "_s + reason);
}

QCoro::Task<> MyAppBarModel::installCommands()
{
    QPointer<MyAppBarModel> self(this);
    const std::shared_ptr<MenuDialogs> shown = m_dialogs;
    std::optional<std::vector<Command>> commands;
    std::optional<QString> refused;
    try {
        if (!m_picker)
            throw GeneralException("No file dialog available");
        commands = co_await CommandImportService::importCommandsFromFile(*m_picker);
    } catch (const CommandImportException &e) {
        // This handler stands before the general one so that the import's own message is shown
        // without a prefix; a text containing "Invalid file format" is replaced by the translated
        // phrase.
        const QString message = QString::fromStdString(e.message());
        refused = message.contains(u"Invalid file format"_s) ? tr("Invalid file format") : message;
    } catch (const std::exception &e) {
        refused = tr("Failed to import commands: %1").arg(text(e));
    }
    if (!self)
        co_return;
    if (refused) {
        {
            const QString message = *refused;
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
        co_return;
    }
    // No list and no exception means there is nothing to run, so the action ends without a
    // message. An empty list is still a value and would go on.
    if (!commands)
        co_return;

    shown->openProgress({}, tr("Processing commands..."), false);
    std::optional<QString> failure;
    CommandBatchOutcome outcome;
    try {
        if (!m_actions)
            throw GeneralException("Command processing not available");
        // The list is copied into the call, since the original is needed below to pair each
        // command with its status.
        outcome = co_await m_actions->processInitCommands(*commands);
        // Only the progress text depends on the model. The configuration flags below are published
        // even if it is gone, because they go to the application-wide AppStateManager.
        if (self)
            shown->setProgressText(tr("Updating configuration..."));
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        (void)env->findTaxConfig();
        AppStateUpdate update;
        update.isInitialized = env->isEnvInitialized();
        update.isConfigured = env->isConfigured();
        AppStateManager::instance().updateAppState(update);
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar._handleInstallCommands] " + exceptionText(e));
        failure = text(e);
    }
    if (!self)
        co_return;
    shown->closeProgress();
    if (failure) {
        {
            const QString message = tr("Failed to import commands: %1").arg(*failure);
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
        co_return;
    }

    // Each command's own outcome: the ones that failed are named, never reported as success.
    QStringList failed;
    int succeeded = 0;
    for (const Command &command : *commands) {
        // Matched by commandId, not by position. A command without a status counts as failed:
        // three commands with one successful, one failed and one absent status give succeeded 1
        // and two entries in failed. For a repeated id, the first status found counts for each
        // command that has it.
        const auto status = std::find_if(outcome.statuses.begin(), outcome.statuses.end(),
                                         [&](const CommandExecutionStatus &s) { return s.commandId == command.commandId; });
        if (status != outcome.statuses.end() && status->success)
            ++succeeded;
        else
            failed << typeName(command.type) + u" "_s + QString::fromStdString(command.commandId);
    }
    if (failed.isEmpty()) {
        {
            const QString message = tr("Successfully imported %1 commands").arg(succeeded);
            const QString title = tr("Success");
            co_await shown->showTextDialog(message, title);
        }
        co_return;
    }
    {
        // A partly failed batch comes under the error title but still gives the number that
        // succeeded, so in a batch of three the text can report one import and then name two
        // failures.
        const QString message = tr("Successfully imported %1 commands").arg(succeeded) + u"\n\n"_s
                                       + tr("Failed commands:") + u"\n"_s + failed.join(u'\n');
        const QString title = tr("Error");
        co_await shown->showTextDialog(message, title);
    }
}

QCoro::Task<> MyAppBarModel::startLocalAudit()
{
    QPointer<MyAppBarModel> self(this);
    const std::shared_ptr<MenuDialogs> shown = m_dialogs;
    // Lives in the coroutine frame, so it stays valid across both the statistics call and the
    // export.
    LocalAuditService service(m_picker);
    AuditStatistics statistics;
    std::optional<QString> failure;
    try {
        statistics = co_await service.getAuditStatistics();
    } catch (const std::exception &e) {
        failure = text(e);
    }
    if (!self)
        co_return;
    if (failure) {
        {
            const QString message = tr("Failed to export audit packages: %1").arg(*failure);
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
        co_return;
    }
    // Settled before the question, so that nobody is asked to confirm an export of 0 packages; the
    // nothingToExport outcome below uses the same text.
    if (statistics.pendingCount == 0) {
        {
            const QString message = tr("No audit packages to export");
            const QString title = tr("Information");
            co_await shown->showTextDialog(message, title);
        }
        co_return;
    }
    const QString title = tr("Confirm Audit Export");
    // The first arg fills %1 and the second %2: a count of 12 and a size text of "3 MB" read as
    // "Export 12 audit packages (3 MB)?".
    const QString question = tr("Export %1 audit packages (%2)?").arg(statistics.pendingCount).arg(statistics.formattedSize);
    const QString cancel = tr("Cancel");
    const QString exportLabel = tr("Export");
    const bool confirmed = co_await shown->confirm(title, question, cancel, exportLabel, true);
    if (!self || !confirmed)
        co_return;

    // With MaintenanceDialogHost the "Cancel" button only hides this dialog. The export goes on,
    // its callbacks update the texts without reopening the dialog, and the result is still shown
    // at the end.
    shown->openProgress(tr("Exporting Audit Packages"), tr("Preparing audit export..."), true);
    LocalAuditService::ProgressCallback onProgress = [shown](int position, int total) {
        shown->setProgressCount(position, total);
    };
    LocalAuditService::StatusCallback onStatus = [shown](const QString &status) { shown->setProgressText(status); };
    const LocalAuditResult result = co_await service.exportAuditPackages(onProgress, onStatus);
    // Already false when the user has hidden the dialog, and the close is skipped then.
    if (shown->isProgressOpen())
        shown->closeProgress();
    if (!self)
        co_return;
    // The outcome picks the text; result.folder is used for a finished export and result.message
    // for a failed one.
    switch (result.outcome) {
    case LocalAuditResult::Outcome::exported:
        {
            const QString message = tr("Successfully exported audit packages to: %1").arg(result.folder);
            const QString title = tr("Success");
            co_await shown->showTextDialog(message, title);
        }
        break;
    case LocalAuditResult::Outcome::cancelled:
        {
            const QString message = tr("Audit export cancelled");
            const QString title = tr("Information");
            co_await shown->showTextDialog(message, title);
        }
        break;
    case LocalAuditResult::Outcome::nothingToExport:
        {
            const QString message = tr("No audit packages to export");
            const QString title = tr("Information");
            co_await shown->showTextDialog(message, title);
        }
        break;
    case LocalAuditResult::Outcome::failed:
        {
            const QString message = tr("Failed to export audit packages: %1").arg(result.message);
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
        break;
    }
}

QCoro::Task<> MyAppBarModel::createTestInvoice()
{
    // A success shows up like any other invoice; a refusal (an unsynchronised clock, a card that
    // does not answer) is told to the user, not only written to the error log.
    QPointer<MyAppBarModel> self(this);
    const std::shared_ptr<MenuDialogs> shown = m_dialogs;
    std::optional<QString> failure;
    try {
        (void)co_await InvoiceService::instance().createTestInvoice();
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar.createTestInvoice] " + exceptionText(e));
        failure = text(e);
    }
    if (!self || !failure)
        co_return;
    const QString message = tr("Failed to create test invoice: %1").arg(*failure);
    const QString title = tr("Error");
    co_await shown->showTextDialog(message, title);
}

QCoro::Task<> MyAppBarModel::previewLastInvoice()
{
    std::optional<Invoice> last;
    try {
        QCoro::Task<std::optional<Invoice>> lookup = InvoiceService::instance().getLastSignedInvoice();
        last = co_await std::move(lookup);
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar.previewLastInvoice] " + exceptionText(e));
    }
    // A failed lookup and an absent invoice look the same to the user: nothing opens, and only the
    // failure is logged.
    if (last)
        co_await m_dialogs->showInvoiceResultDialog(last->result);
}

QCoro::Task<> MyAppBarModel::readLastInvoiceFromCard()
{
    QPointer<MyAppBarModel> self(this);
    const std::shared_ptr<MenuDialogs> shown = m_dialogs;
    // Opened ahead of the read and without a cancel button, because the dialog is meant to stay up
    // until the card has answered or failed.
    shown->openProgress({}, tr("Reading from card..."), false);
    std::optional<InvoiceResult> result;
    QString failure;
    try {
        result = co_await InvoiceService::instance().getLastSignedInvoiceFromCard();
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar._handleReadLastInvoiceFromCard] " + exceptionText(e));
        failure = text(e);
    }
    if (!self)
        co_return;
    shown->closeProgress();
    if (result)
        co_await shown->showCardInvoiceDialog(*result);
    else
        {
            const QString message = tr("Failed to read from card: %1").arg(failure);
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
}

QCoro::Task<> MyAppBarModel::showStatus()
{
    std::optional<Status> status;
    try {
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        status = co_await env->readStatus();
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar.showStatus] " + exceptionText(e));
    }
    // A failed read leaves status empty and has only been logged, so no sheet opens.
    if (status)
        co_await m_dialogs->showStatusBottomSheet(*status);
}

void MyAppBarModel::exportErrorLogs()
{
    startDetached(runExportErrorLogs(), "MyAppBar._handleExportErrorLogs");
}

QCoro::Task<> MyAppBarModel::runExportErrorLogs()
{
    QPointer<MyAppBarModel> self(this);
    const std::shared_ptr<MenuDialogs> shown = m_dialogs;
    const std::optional<ErrorLogExportRange> range = co_await shown->showErrorLogExportDialog();
    if (!self || !range)
        co_return;
    // Asked before getAsync, so that an unregistered service gives the user a translated reason.
    if (!serviceLocator().isRegistered<ErrorLogService>()) {
        {
            const QString message = tr("Failed to export logs: %1").arg(tr("Service not initialized"));
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
        co_return;
    }
    std::optional<QString> failure;
    QString path;
    try {
        const std::shared_ptr<ErrorLogService> log = co_await serviceLocator().getAsync<ErrorLogService>();
        // A range without logs ends here, before the folder is looked up or the progress dialog
        // opened. This dialog can be awaited on the spot because a try block, unlike a catch
        // handler, allows co_await.
        if (!co_await log->hasLogsInRange(*range)) {
            if (self)
                {
                    const QString message = tr("No logs found in selected date range");
                    const QString title = tr("Information");
                    co_await shown->showTextDialog(message, title);
                }
            co_return;
        }
        const std::shared_ptr<FileService> fileService = serviceLocator().get<FileService>();
        const QString folder = co_await fileService->getPublicDownloadsPath();
        if (!self)
            co_return;
        shown->openProgress({}, tr("Exporting logs..."), false);
        path = co_await log->exportLogs(*range, folder);
    } catch (const std::exception &e) {
        Logger::error("[MyAppBar._handleExportErrorLogs] " + exceptionText(e));
        failure = text(e);
    }
    if (!self)
        co_return;
    // An exception from getAsync, hasLogsInRange or the folder lookup leads here before
    // openProgress has run, so there may be no dialog to close.
    if (shown->isProgressOpen())
        shown->closeProgress();
    if (failure)
        {
            const QString message = tr("Failed to export logs: %1").arg(*failure);
            const QString title = tr("Error");
            co_await shown->showTextDialog(message, title);
        }
    else
        {
            const QString message = tr("Error logs exported successfully") + u"\n\n"_s + path;
            const QString title = tr("Success");
            co_await shown->showTextDialog(message, title);
        }
}

QCoro::Task<QUrl> MyAppBarModel::linkUrl(Link link) const
{
    // Two links come straight from Settings; the API documentation depends on the server's own
    // address and is built below the switch.
    switch (link) {
    case Link::documentation:
        co_return QUrl(Settings::documentationUrl());
    case Link::website:
        co_return QUrl(Settings::websiteUrl());
    case Link::apiDocs:
        break;
    }
    QString base;
    try {
        base = co_await SdcServer::instance().getServerUrl();
    } catch (const std::exception &e) {
        Logger::warning("[MyAppBar._openUrl] no server address: " + exceptionText(e));
    }
    // Covers both a lookup that threw and one that returned an empty text; the fixed local address
    // then takes the server's place, so the link still has a target.
    if (base.isEmpty())
        base = u"http://localhost:8080"_s;
    co_return QUrl(base + u"/docs"_s);
}

void MyAppBarModel::openLink(Link link)
{
    // The lambda captures nothing and takes self and link as parameters. Parameters are copied
    // into the coroutine frame, while captures would live in the temporary lambda object, which is
    // gone when this statement ends, possibly before the task resumes.
    startDetached(
        [](QPointer<MyAppBarModel> self, Link link) -> QCoro::Task<> {
            if (!self)
                co_return;
            const QUrl url = co_await self->linkUrl(link);
            if (!QDesktopServices::openUrl(url))
                Logger::warning("[MyAppBar._openUrl] could not open " + url.toString().toStdString());
        }(QPointer(this), link),
        "MyAppBar._openUrl");
}

} // namespace korvena
