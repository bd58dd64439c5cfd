/*
 * Puts fakes behind the maintenance screens and lets a QML test steer and inspect them. Building a
 * TestControl makes a temporary home, in-memory secure storage and one QmlFakes, then wires them
 * into the service registry and the defaults of MyAppBarModel. From then on QML sets inputs
 * through the invokable methods, and actions sent to the fakes leave a word in `calls`. Card state
 * and notifications go through shared singletons, not through members of this class.
 */
#pragma once

#include "app/maintenance/maintenance_dialog_host.h"
#include "fiscal/fiscal_fixture.h"
#include "services/store/card_folder.h"
#include "services/taxcore/env_service.h"
#include "support/await_task.h"
#include "app/maintenance/my_app_bar_model.h"
#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/secure_storage_service.h"
#include "support/memory_protected_store.h"
#include "support/temporary_home.h"
#include "utils/detached_task.h"
#include "utils/secure_storage.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace korvena::test {

// The work of other parts, recorded; the choosers answer with the path the test gives.
class QmlFakes : public MaintenanceActions, public FilePicker
{
public:
    QCoro::Task<> restartAllServices(std::function<void(const QString &)> onProgress) override
    {
        calls << QStringLiteral("restart");
        onProgress(QStringLiteral("Stopping card service..."));
        co_return;
    }
    QCoro::Task<> notifyTaxCoreOnline() override
    {
        calls << QStringLiteral("notify");
        co_return;
    }
    // Reports each command as executed, whatever its type: commands c1 and c2 give two successful
    // statuses in that order. An empty list gives the same true flag with no statuses.
    QCoro::Task<CommandBatchOutcome> processInitCommands(std::vector<Command> commands) override
    {
        calls << QStringLiteral("commands");
        CommandBatchOutcome outcome{true, {}};
        for (const Command &command : commands)
            outcome.statuses.push_back({command.commandId, true, DateTime::nowUtc()});
        co_return outcome;
    }
    // Ignores its argument and records nothing in `calls`. The path stays set after an answer, so
    // repeated picks, of files or folders, get the same one until setPickedPath() changes it.
    QCoro::Task<std::optional<QString>> pickFile(QString) override
    {
        std::optional<QString> answer = path;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString) override
    {
        std::optional<QString> answer = path;
        co_return answer;
    }

    QStringList calls;
    std::optional<QString> path;
};

// What a QML test or scene sets up: a temporary home with the registry, the fakes, the card state
// and notifications.
class TestControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls)
    Q_PROPERTY(QString home READ home CONSTANT)
    Q_PROPERTY(QString chooserOutcome READ chooserOutcome NOTIFY chooserOutcomeChanged)

public:
    TestControl()
    {
        awaitReset();
        // The factory captures `this` and reads m_storage when it runs, not here, so this object
        // must outlive any lookup that creates the service.
        serviceLocator().registerFactory<SecureStorageService>(QStringLiteral("SecureStorageService"),
                                                              [this] { return std::make_shared<SecureStorageService>(m_storage); });
        setupServiceLocator();
        MyAppBarModel::setDefaultActions(m_fakes);
        MyAppBarModel::setDefaultPicker(m_fakes);
        // The dialog host is a singleton reached by reference, so it is passed on unowned: the
        // pointer made here must not delete it.
        MyAppBarModel::setDefaultDialogs(unownedService<MenuDialogs>(MaintenanceDialogHost::instance()));
    }

    // The `calls` property has no notify signal, so a QML binding on it does not refresh by
    // itself; read it again after the action under test.
    [[nodiscard]] QStringList calls() const { return m_fakes->calls; }
    [[nodiscard]] QString home() const { return m_home.path(); }

    // Copies the current state and changes two flags, which keeps the rest of it. The flags are
    // not checked against each other: a PIN without a card is stored as given.
    Q_INVOKABLE void setCardState(bool cardPresent, bool pinEntered)
    {
        AppState state = AppStateManager::instance().state();
        state.isCardPresent = cardPresent;
        state.isPinEntered = pinEntered;
        AppStateManager::instance().setAppState(state);
    }
    // The program's own file or folder chooser (not the given path): `chooserOutcome` becomes
    // "none", the chosen path, or "error: " + the reason the chooser could not be shown.
    Q_INVOKABLE void openRealChooser(bool folder)
    {
        // Clearing first makes a second run with the same result visible as a change, and lets a
        // test wait for the text to become non-empty.
        m_chooserOutcome.clear();
        Q_EMIT chooserOutcomeChanged();
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies parameters into its frame, while captures would vanish with the temporary lambda
        // at the first suspension.
        startDetached(
            [](QPointer<TestControl> self, bool folder) -> QCoro::Task<> {
                QString outcome;
                try {
                    MaintenanceDialogHost &host = MaintenanceDialogHost::instance();
                    const std::optional<QString> chosen = folder ? co_await host.pickFolder(QStringLiteral("Folder"))
                                                                 : co_await host.pickFile(QStringLiteral("File"));
                    outcome = chosen ? *chosen : QStringLiteral("none");
                } catch (const std::exception &e) {
                    outcome = QStringLiteral("error: ") + QString::fromStdString(exceptionText(e));
                }
                // The control may be gone by the time the user answers; the QPointer is then null
                // and the outcome is dropped.
                if (self) {
                    self->m_chooserOutcome = outcome;
                    Q_EMIT self->chooserOutcomeChanged();
                }
            }(this, folder),
            "TestControl.openRealChooser");
    }
    [[nodiscard]] QString chooserOutcome() const { return m_chooserOutcome; }
    Q_INVOKABLE void setPickedPath(const QString &path) { m_fakes->path = path.isEmpty() ? std::nullopt : std::optional(path); }
    // Replaces an existing file of that name and writes UTF-8. QFile creates no folders, so a name
    // with a subfolder needs that folder to exist. The path is returned whether or not the file
    // could be opened.
    Q_INVOKABLE QString writeFile(const QString &name, const QString &content)
    {
        const QString path = m_home.path() + QStringLiteral("/") + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content.toUtf8());
        return path;
    }
    // Card inserted, then removed: three active notifications.
    Q_INVOKABLE void raiseNotifications()
    {
        auto service = serviceLocator().get<NotificationService>();
        service->updateDeviceStatus({.smartCardInserted = true, .smartCardConfigured = false, .pinEntered = false,
                                     .readyToSign = std::nullopt});
        service->updateDeviceStatus({.smartCardInserted = false, .smartCardConfigured = std::nullopt,
                                     .pinEntered = std::nullopt, .readyToSign = std::nullopt});
    }

    // The test card's environment with a few stored files, as after insertion and PIN entry;
    // answers the host folder.
    Q_INVOKABLE QString seedEnvironment()
    {
        const SecureElement element = FiscalTest::testSecureElement("1234");
        auto env = serviceLocator().get<EnvService>();
        (void)awaitTask(env->initEnvironment(element.certData.host(), *element.certData.serialNumber));
        // Works only after initEnvironment() has finished: the card's folder is found through its
        // env file, and the dereference relies on that file being there.
        const QString uidFolder = QFileInfo(*env->findAppFile(ConfigFileType::env)).absolutePath();
        FiscalTest::seedEnvParameters(uidFolder, *element.certData.serialNumber);
        FiscalTest::seedTaxRates(uidFolder, *element.certData.serialNumber, FiscalTest::sampleRatesJson());
        // Comes after the seeding so that the parameters and tax rates are already in the folder
        // when the environment is configured.
        awaitTask(env->configureOffline(FiscalTest::backendPublicKey(), element));
        const Invoice invoice = FiscalTest::sampleInvoice("KVTS0001-KVTS0001-12");
        CardFolder::writeDataFile(uidFolder, DataType::response, "demo-1", invoice.toJson());
        CardFolder::writeDataFile(uidFolder, DataType::outbox, "KVTS0001-KVTS0001-12", Json{{"iv", "AAAA"}});
        return env->currentEnv().hostFolder;
    }

Q_SIGNALS:
    void chooserOutcomeChanged();

private:
    QString m_chooserOutcome;
    static void awaitReset()
    {
        // The registry is empty at start; nothing to dispose.
        (void)serviceLocator().reset({});
    }

    TemporaryHome m_home;
    std::shared_ptr<MemoryProtectedStore::Contents> m_contents = std::make_shared<MemoryProtectedStore::Contents>();
    // Members are built in declaration order, so m_contents has to stay above this line: the
    // opener takes it here.
    SecureStorage m_storage{MemoryProtectedStore::opener(m_contents)};
    std::shared_ptr<QmlFakes> m_fakes = std::make_shared<QmlFakes>();
};

} // namespace korvena::test
