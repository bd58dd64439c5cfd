/*
 * Test doubles for the two interfaces that the maintenance menu handlers work through, the dialogs
 * and the actions. A test sets the answer fields first, such as the confirmation, the export range
 * or a failure to throw, then runs a handler and reads what was recorded. Dialog lines go into one
 * ordered list, while progress updates are kept in a second list so that they don't disturb
 * comparisons of the first. None of the coroutines awaits anything, so no event loop is needed to
 * finish them.
 */
#pragma once

#include "app/maintenance/maintenance_actions.h"
#include "app/maintenance/menu_dialogs.h"
#include "models/exceptions/app_exception.h"

#include <QStringList>

#include <ostream>

#include <functional>
#include <optional>
#include <vector>

namespace korvena::test {

using namespace Qt::StringLiterals;

// Records every dialog the handlers show, in order, as "kind: title | text" lines; answers
// confirmations and the range dialog as told.
class RecordingDialogs : public MenuDialogs
{
public:
    QCoro::Task<bool> confirm(QString title, QString text, QString, QString confirmLabel, bool) override
    {
        shown << u"confirm: "_s + title + u" | "_s + text + u" | "_s + confirmLabel;
        co_return confirmAnswer;
    }
    void openProgress(QString title, QString text, bool cancellable) override
    {
        progressOpen = true;
        shown << u"progress: "_s + title + u" | "_s + text + (cancellable ? u" | cancellable"_s : QString());
        // Acts as a user who cancels the moment the dialog appears: isProgressOpen() then answers
        // false although no "progress closed" line was recorded. A progress dialog that is not
        // cancellable ignores the flag.
        if (cancelProgressAtOnce && cancellable)
            progressOpen = false;
    }
    void setProgressText(QString text) override { progressTexts << text; }
    void setProgressCount(int position, int total) override
    {
        progressTexts << QString::number(position) + u" / "_s + QString::number(total);
    }
    void closeProgress() override
    {
        progressOpen = false;
        shown << u"progress closed"_s;
    }
    bool isProgressOpen() const override { return progressOpen; }
    QCoro::Task<> showTextDialog(QString message, QString title) override
    {
        shown << u"text: "_s + title + u" | "_s + message;
        co_return;
    }
    void showSnackBar(QString text) override { shown << u"snack: "_s + text; }
    QCoro::Task<> showStatusBottomSheet(Status status) override
    {
        statuses.push_back(status);
        shown << u"status sheet"_s;
        co_return;
    }
    QCoro::Task<> showExploreDataDialog() override
    {
        shown << u"explorer"_s;
        co_return;
    }
    QCoro::Task<> showInvoiceResultDialog(InvoiceResult result) override
    {
        invoices.push_back(result);
        shown << u"invoice: "_s + QString::fromStdString(result.invoiceNumber);
        co_return;
    }
    QCoro::Task<> showCardInvoiceDialog(InvoiceResult result) override
    {
        invoices.push_back(result);
        shown << u"card invoice: "_s + QString::fromStdString(result.invoiceNumber);
        co_return;
    }
    QCoro::Task<std::optional<ErrorLogExportRange>> showErrorLogExportDialog() override
    {
        shown << u"range dialog"_s;
        // The copy leaves the member intact, so a second range dialog in the same test gets the
        // same answer.
        std::optional<ErrorLogExportRange> answer = range;    // g++ 12 moves from a member in co_return
        co_return answer;
    }

    // The last text dialog's line, or "".
    [[nodiscard]] QString lastText() const
    {
        // Searches from the newest line backwards, so snack bars or progress lines shown after the
        // text dialog don't hide it.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (it->startsWith(u"text: "_s))
                return *it;
        }
        return {};
    }

    bool confirmAnswer = true;
    bool cancelProgressAtOnce = false;
    bool progressOpen = false;
    // Empty unless the test fills it, in which case the range dialog answers with std::nullopt.
    std::optional<ErrorLogExportRange> range;
    QStringList shown;
    QStringList progressTexts;
    std::vector<Status> statuses;
    std::vector<InvoiceResult> invoices;
};

// The work of other parts as a test decides it.
class FakeActions : public MaintenanceActions
{
public:
    QCoro::Task<> restartAllServices(std::function<void(const QString &)> onProgress) override
    {
        calls << u"restart"_s;
        // Reported before the failure check, so a test of a failing restart still sees one
        // progress text. The callback must not be empty, since calling an empty std::function
        // throws.
        onProgress(u"Stopping card service..."_s);
        if (restartFailure)
            throw GeneralException(restartFailure->toStdString());
        co_return;
    }
    QCoro::Task<> notifyTaxCoreOnline() override
    {
        calls << u"notify"_s;
        if (notifyFails)
            throw GeneralException("offline");
        co_return;
    }
    QCoro::Task<CommandBatchOutcome> processInitCommands(std::vector<Command> commands) override
    {
        calls << u"commands"_s;
        // Stored before the batch function runs, so the commands can be inspected even if that
        // function throws. Each call replaces the previous list.
        received = commands;
        if (batch)
            co_return batch(commands);
        // Without a batch function every command succeeds: two commands give true and two
        // successful statuses in the same order, and an empty list gives true with no statuses.
        CommandBatchOutcome outcome{true, {}};
        for (const Command &command : commands)
            outcome.statuses.push_back({command.commandId, true, DateTime::nowUtc()});
        co_return outcome;
    }

    std::optional<QString> restartFailure;
    bool notifyFails = false;
    std::function<CommandBatchOutcome(const std::vector<Command> &)> batch;
    std::vector<Command> received;
    QStringList calls;
};

} // namespace korvena::test

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must stand in the
// namespace of QString itself. The macros open that namespace when Qt is built with one and do
// nothing otherwise.
QT_BEGIN_NAMESPACE
// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(u"; ").toStdString() << ']';
}
QT_END_NAMESPACE
