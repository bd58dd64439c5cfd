#include "app/desktop_application.h"

#include "app/window_manager_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickStyle>
#include <QQuickWindow>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const QString iconFont = u"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"_s;

} // namespace

DesktopApplication::DesktopApplication() : m_engine(std::make_unique<QQmlApplicationEngine>()) {}

DesktopApplication::~DesktopApplication() = default;

void DesktopApplication::prepareToolkit()
{
    QQuickStyle::setStyle(u"Material"_s);
    // fontconfig usually knows the icon font already; loading it by path covers a private fonts setup.
    static const bool fontLoaded = QFontDatabase::addApplicationFont(iconFont) >= 0;
    Q_UNUSED(fontLoaded);
}

void DesktopApplication::prepareEngine(QQmlApplicationEngine &engine)
{
    engine.addImportPath(u"qrc:/qt/qml"_s);
    // The toolkit's error hook: its own dump goes to the console as usual, and each error also
    // reaches the diagnostic log. Nothing else happens.
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings)
            Logger::warning((u"QML: "_s + warning.toString()).toStdString());
    });
}

bool DesktopApplication::start()
{
    prepareToolkit();
    prepareEngine(*m_engine);
    m_engine->load(QUrl(u"qrc:/qt/qml/Korvena/app/Main.qml"_s));
    const QList<QObject *> roots = m_engine->rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window) {
        Logger::error("The main window could not be built");
        return false;
    }
    startDetached(WindowManagerService::instance().initialize(window), "WindowManagerService.initialize");
    return true;
}

} // namespace korvena
