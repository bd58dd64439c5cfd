// Qt Quick Tests of the user interface: the real QML module and view models over a real service
// registry in a temporary home.
#include "app/desktop_application.h"
#include "qml_test_helper.h"
#include "services/registry/service_setup.h"
#include "support/await_task.h"
#include "support/temporary_home.h"
#include "support/test_process.h"
#include "support/gl_driver_kept.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <memory>

// The QML module is linked statically, so its plugin has to be named here to be part of the
// program.
Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

class Setup : public QObject
{
    Q_OBJECT

public:
    // Runs before the application object exists, early enough for process-wide settings.
    Setup() { korvena::test::prepareTestProcess(); }

public Q_SLOTS:
    void applicationAvailable()
    {
        m_home = std::make_unique<korvena::test::TemporaryHome>();
        // The variables must be set before the services that read them are created. They point at
        // this machine only, and at a socket file that does not exist, so no card daemon is
        // reached.
        qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:1");
        qputenv("KORVENA_PROBE_HOST", "localhost");
        qputenv("PCSCLITE_CSOCK_NAME", (m_home->path() + QStringLiteral("/no-pcscd.comm")).toUtf8());
        korvena::setupServiceLocator();
        korvena::DesktopApplication::prepareToolkit();
    }

    void cleanupTestCase() { korvena::test::letDetachedTasksEnd(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Called for every new engine, each time with the same helper, so completedDialogs keeps
        // counting from one QML test file to the next.
        qmlRegisterSingletonInstance("KorvenaTest", 1, 0, "TestHelper", &m_helper);
    }

private:
    std::unique_ptr<korvena::test::TemporaryHome> m_home;
    korvena::test::QmlTestHelper m_helper;
};

QUICK_TEST_MAIN_WITH_SETUP(korvena_ui, Setup)

#include "qml_test_main.moc"
