#pragma once

#include "app/maintenance/maintenance_actions.h"
#include "app/maintenance/menu_dialogs.h"
#include "services/system/file_picker.h"
#include "utils/stream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvena {

// The rules of the app bar: which maintenance entries the card and PIN allow, and the handlers of
// the "Actions" menu, the "Links" menu, the rail's two actions and "Export Error Logs". Dialogs,
// choosers and the work other parts own come through three small interfaces, so the handlers
// run the same in the program and on fakes.
class MyAppBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isCardPresent READ isCardPresent NOTIFY stateChanged)
    Q_PROPERTY(bool isPinEntered READ isPinEntered NOTIFY stateChanged)

public:
    // The menu's values in menu order.
    enum class MenuAction {
        restartServices,
        notifyOnline,
        installCommands,
        startLocalAudit,
        createTestInvoice,
        previewLastInvoice,
        readLastInvoiceFromCard,
        exploreData,
        status,
    };
    Q_ENUM(MenuAction)

    enum class Link { documentation, website, apiDocs };
    Q_ENUM(Link)

    explicit MyAppBarModel(QObject *parent = nullptr);
    ~MyAppBarModel() override;

    [[nodiscard]] bool isCardPresent() const { return m_isCardPresent; }
    [[nodiscard]] bool isPinEntered() const { return m_isPinEntered; }

    // Always: restart, local audit; with a card: status; with card and PIN: all nine.
    [[nodiscard]] static bool isEnabled(MenuAction action, bool cardPresent, bool pinEntered);
    Q_INVOKABLE bool isEnabled(korvena::MyAppBarModel::MenuAction action) const;
    // The same by the value's name ("restartServices"), for QML.
    Q_INVOKABLE bool isEnabledByName(const QString &action) const;
    Q_INVOKABLE void triggerByName(const QString &action);
    Q_INVOKABLE void openLinkByName(const QString &link);

    // Starts the handler and returns; a disabled entry does nothing.
    Q_INVOKABLE void trigger(korvena::MyAppBarModel::MenuAction action);
    Q_INVOKABLE void openLink(korvena::MyAppBarModel::Link link);
    Q_INVOKABLE void exportErrorLogs();

    // The handlers themselves, for callers that wait for them.
    [[nodiscard]] QCoro::Task<> run(MenuAction action);
    [[nodiscard]] QCoro::Task<> runExportErrorLogs();
    [[nodiscard]] QCoro::Task<QUrl> linkUrl(Link link) const;

    // None: nothing is shown.
    void setDialogs(std::shared_ptr<MenuDialogs> dialogs);
    void setPicker(std::shared_ptr<FilePicker> picker) { m_picker = std::move(picker); }
    void setActions(std::shared_ptr<MaintenanceActions> actions) { m_actions = std::move(actions); }

    // The actions the program uses unless told otherwise; set once at start.
    static void setDefaultActions(std::shared_ptr<MaintenanceActions> actions);
    static void setDefaultDialogs(std::shared_ptr<MenuDialogs> dialogs);
    static void setDefaultPicker(std::shared_ptr<FilePicker> picker);

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> restartServices();
    QCoro::Task<> notifyOnline();
    QCoro::Task<> installCommands();
    QCoro::Task<> startLocalAudit();
    QCoro::Task<> createTestInvoice();
    QCoro::Task<> previewLastInvoice();
    QCoro::Task<> readLastInvoiceFromCard();
    QCoro::Task<> showStatus();

    std::shared_ptr<MenuDialogs> m_dialogs;
    std::shared_ptr<FilePicker> m_picker;
    std::shared_ptr<MaintenanceActions> m_actions;
    Subscription m_stateSubscription;
    bool m_isCardPresent = false;
    bool m_isPinEntered = false;
};

} // namespace korvena
