#pragma once

#include "models/esdc/invoice_result.h"
#include "models/log/error_log_export_range.h"
#include "models/taxcore/status.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvena {

// What the maintenance handlers show: confirmations, the one progress dialog of the app bar, text
// dialogs, snack bars and the shared sheets and dialogs. The program shows them in QML; tests
// record them.
class MenuDialogs
{
public:
    virtual ~MenuDialogs() = default;

    // True only for the confirming button; a tap outside (when dismissible) answers false.
    [[nodiscard]] virtual QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel,
                                                    QString confirmLabel, bool dismissible) = 0;

    // Not dismissible by tapping outside. A cancellable one has a "Cancel" button that closes it.
    virtual void openProgress(QString title, QString text, bool cancellable) = 0;
    virtual void setProgressText(QString text) = 0;
    // position + " / " + total, once the work reports a count.
    virtual void setProgressCount(int position, int total) = 0;
    virtual void closeProgress() = 0;
    [[nodiscard]] virtual bool isProgressOpen() const = 0;

    [[nodiscard]] virtual QCoro::Task<> showTextDialog(QString message, QString title) = 0;
    virtual void showSnackBar(QString text) = 0;
    [[nodiscard]] virtual QCoro::Task<> showStatusBottomSheet(Status status) = 0;
    [[nodiscard]] virtual QCoro::Task<> showExploreDataDialog() = 0;
    [[nodiscard]] virtual QCoro::Task<> showInvoiceResultDialog(InvoiceResult result) = 0;
    [[nodiscard]] virtual QCoro::Task<> showCardInvoiceDialog(InvoiceResult result) = 0;
    // None when cancelled or dismissed.
    [[nodiscard]] virtual QCoro::Task<std::optional<ErrorLogExportRange>> showErrorLogExportDialog() = 0;
};

} // namespace korvena
