/*
 * Runs the QML tests for the maintenance screens with the program's own QML module linked in.
 * Before the tests load, the setup object selects the Material style, registers the test
 * singletons and redirects web links to a recorder. QML tests can then drive the program through
 * TestControl and read the opened addresses from Links.
 */
#include "maintenance_qml/test_control.h"
#include "support/gl_driver_kept.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QDesktopServices>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

using namespace Qt::StringLiterals;

Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

// Opened links end here instead of in a browser.
class LinkCatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList opened READ opened)
public:
    [[nodiscard]] QStringList opened() const { return m_opened; }
public Q_SLOTS:
    void open(const QUrl &url) { m_opened << url.toString(); }

private:
    QStringList m_opened;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QQuickStyle::setStyle(u"Material"_s);
        m_control = std::make_unique<korvena::test::TestControl>();
        // Qt calls the handler by the name "open", so that method has to remain a slot that takes
        // a QUrl.
        QDesktopServices::setUrlHandler(u"http"_s, &m_links, "open");
        QDesktopServices::setUrlHandler(u"https"_s, &m_links, "open");
        qmlRegisterSingletonInstance("Korvena.Testing", 1, 0, "TestControl", m_control.get());
        qmlRegisterSingletonInstance("Korvena.Testing", 1, 0, "Links", &m_links);
        // Qt 6.4 does not look in the modules' resource folder by itself.
        engine->addImportPath(u"qrc:/qt/qml"_s);
    }
    void cleanupTestCase()
    {
        // The handlers are global and point to a member of this object, so they are removed before
        // it is destroyed.
        QDesktopServices::unsetUrlHandler(u"http"_s);
        QDesktopServices::unsetUrlHandler(u"https"_s);
    }

private:
    std::unique_ptr<korvena::test::TestControl> m_control;
    LinkCatcher m_links;
};

QUICK_TEST_MAIN_WITH_SETUP(maintenance_qml, Setup)

#include "maintenance_qml_test.moc"
