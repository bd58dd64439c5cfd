// Writes PNGs of every maintenance screen and dialog at 599, 600 and 1200 px, light and dark,
// English and Serbian: maintenance_screenshots <output folder>. Run under Xvfb (xcb platform).
#include "maintenance_qml/test_control.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>

#include <memory>

using namespace Qt::StringLiterals;

// The module is linked statically, and without this import the linker could drop its registration
// and "import Korvena" would fail.
Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

namespace {

// The program's window as Main.qml sets it up: its Material colours reach the dialogs in the
// window's overlay. The scene is loaded inside it.
const QByteArray window = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena

ApplicationWindow {
    id: window
    required property bool dark
    required property url scene
    readonly property alias scene_: loader.item
    visible: true
    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    color: Theme.surface
    Loader {
        id: loader
        anchors.fill: parent
        source: window.scene
        onLoaded: item.dark = Qt.binding(() => window.dark)
    }
}
)";

// Waits by running an event loop instead of sleeping, so that loading, bindings and animations go
// on in the meantime.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Material"_s);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"screenshots"_s;
    QDir().mkpath(out);

    korvena::test::TestControl control;
    // Done once before any scene is created, so the notifications are already there for every
    // picture.
    control.raiseNotifications();
    qmlRegisterSingletonInstance("Korvena.Testing", 1, 0, "TestControl", &control);

    QTranslator serbian;
    // A missing translation only gives a warning: the run goes on, and the pictures marked "sr"
    // show the untranslated texts.
    if (!serbian.load(u":/i18n/korvena_maintenance_sr.qm"_s))
        qWarning("Serbian texts not found");

    // One engine for every scene: the test singletons belong to one engine.
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    // Every QML file in the folder is a scene and gives 12 pictures: two languages, two themes and
    // three widths.
    const QStringList scenes = QDir(QStringLiteral(SCENES_DIR)).entryList({u"*.qml"_s}, QDir::Files, QDir::Name);
    int written = 0;
    for (const QString &scene : scenes) {
        for (const QString &language : {u"en"_s, u"sr"_s}) {
            if (language == u"sr"_s)
                QCoreApplication::installTranslator(&serbian);
            else
                QCoreApplication::removeTranslator(&serbian);
            // Installing or removing a translator doesn't update the engine's existing bindings by
            // itself; this evaluates them again.
            engine.retranslate();
            for (bool dark : {false, true}) {
                for (int width : {599, 600, 1200}) {
                    QQmlComponent component(&engine);
                    component.setData(window, QUrl(u"qrc:/scene_window.qml"_s));
                    const QUrl source = QUrl::fromLocalFile(QStringLiteral(SCENES_DIR) + u"/"_s + scene);
                    // Both properties are declared as required in the window, so they must be
                    // passed at creation. The pointer owns the window and closes it at the end of
                    // each round, before the component goes.
                    std::unique_ptr<QObject> root(
                        component.createWithInitialProperties({{u"dark"_s, dark}, {u"scene"_s, source}}));
                    auto *view = qobject_cast<QQuickWindow *>(root.get());
                    // The alias is null when the loader could not load the scene, and the object
                    // itself is null when the window failed. Either one ends the whole run with
                    // exit code 1.
                    QObject *loaded = view ? view->property("scene_").value<QObject *>() : nullptr;
                    if (!loaded) {
                        qWarning() << "scene failed" << scene << component.errorString();
                        return 1;
                    }
                    view->resize(width, 760);
                    settle(150);
                    // Called after the first wait, when the window has its final size, so the
                    // scene can open its dialogs there. The longer wait that follows lets their
                    // animations finish before the picture is taken.
                    QMetaObject::invokeMethod(loaded, "prepare");
                    settle(900);
                    // Cuts off the four characters of ".qml": a scene "about.qml" at 599 px, dark
                    // and Serbian, becomes "about_599_dark_sr.png".
                    const QString name = scene.chopped(4) + u"_"_s + QString::number(width) + u"_"_s
                                         + (dark ? u"dark"_s : u"light"_s) + u"_"_s + language + u".png"_s;
                    view->grabWindow().save(out + u"/"_s + name);
                    // The dialog host is a singleton that outlives the window, so a progress
                    // dialog left open here would show up in the next picture.
                    korvena::MaintenanceDialogHost::instance().closeProgress();
                    ++written;
                }
            }
        }
    }
    qInfo("%d screenshots in %s", written, qPrintable(out));
    return 0;
}
