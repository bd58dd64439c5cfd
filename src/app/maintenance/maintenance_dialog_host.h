#pragma once

#include "app/maintenance/menu_dialogs.h"
#include "services/system/file_picker.h"

#include <QDate>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace korvena {

// The QML side of the app bar's own dialogs (confirmations, the progress dialog, the error-log
// range) and of the file and folder choosers: a request goes out as a signal with an id, the QML
// host (MaintenanceDialogs.qml) shows it and answers with the id. Without a QML host nothing is
// shown and every question is answered "no". The shared dialogs go through DialogService.
class MaintenanceDialogHost : public QObject, public MenuDialogs, public FilePicker
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool progressOpen READ isProgressOpen NOTIFY progressChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString progressCount READ progressCount NOTIFY progressChanged)
    Q_PROPERTY(bool progressCancellable READ progressCancellable NOTIFY progressChanged)

public:
    [[nodiscard]] static MaintenanceDialogHost &instance();
    static MaintenanceDialogHost *create(QQmlEngine *, QJSEngine *);

    QCoro::Task<bool> confirm(QString title, QString text, QString cancelLabel, QString confirmLabel,
                              bool dismissible) override;
    Q_INVOKABLE void openProgress(QString title, QString text, bool cancellable) override;
    Q_INVOKABLE void setProgressText(QString text) override;
    Q_INVOKABLE void setProgressCount(int position, int total) override;
    Q_INVOKABLE void closeProgress() override;
    [[nodiscard]] bool isProgressOpen() const override { return m_progressOpen; }
    QCoro::Task<> showTextDialog(QString message, QString title) override;
    void showSnackBar(QString text) override;
    QCoro::Task<> showStatusBottomSheet(Status status) override;
    QCoro::Task<> showExploreDataDialog() override;
    QCoro::Task<> showInvoiceResultDialog(InvoiceResult result) override;
    QCoro::Task<> showCardInvoiceDialog(InvoiceResult result) override;
    QCoro::Task<std::optional<ErrorLogExportRange>> showErrorLogExportDialog() override;

    QCoro::Task<std::optional<QString>> pickFile(QString title) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;

    [[nodiscard]] QString progressTitle() const { return m_progressTitle; }
    [[nodiscard]] QString progressText() const { return m_progressText; }
    [[nodiscard]] QString progressCount() const { return m_progressCount; }
    [[nodiscard]] bool progressCancellable() const { return m_progressCancellable; }

    // The QML host's answers: true/false, a path ("" for none), a range, or nothing for a closed dialog.
    Q_INVOKABLE void answer(int id, const QVariant &value = {});
    Q_INVOKABLE void answerRange(int id, QDate start, QDate end);
    // A chooser that could not be shown (its QML did not load): the request fails with the reason.
    Q_INVOKABLE void refuse(int id, const QString &reason);
    // A chooser on screen, for the diagnostic log.
    Q_INVOKABLE void noteChooserShown(const QString &title);
    // The progress dialog's "Cancel": closes it while the work goes on.
    Q_INVOKABLE void cancelProgress();

Q_SIGNALS:
    void confirmRequested(int id, const QString &title, const QString &text, const QString &cancelLabel,
                          const QString &confirmLabel, bool dismissible);
    void errorLogRangeRequested(int id);
    void fileRequested(int id, const QString &title);
    void folderRequested(int id, const QString &title);
    void progressChanged();
    void answered(int id, const QVariant &value);

private:
    MaintenanceDialogHost() = default;
    // Waits for the answer with the request's id.
    QCoro::Task<QVariant> waitFor(int id);
    [[nodiscard]] bool hasHost() const;

    int m_nextId = 1;
    bool m_progressOpen = false;
    bool m_progressCancellable = false;
    QString m_progressTitle;
    QString m_progressText;
    QString m_progressCount;
};

} // namespace korvena
