// Renders each scene (scenes/<name>.qml) in a real window at 599, 600 and 1200 px, light and
// dark, English and Serbian, and writes <out>/<name>_<width>_<theme>_<language>.png.
// A scene is an Item filling the window; an optional function prepare() runs before the shot
// (open its dialog, pick its tab). Run with: korvena_screenshots OUT_DIR [SCENE...]
#include "app/desktop_application.h"
#include "services/registry/service_setup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

// Names the plugin so that the linker keeps it; without this reference, "import Korvena" in the
// window and the scenes could fail to resolve.
Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

using namespace Qt::StringLiterals;

namespace {

// Runs the event loop for at least the given time instead of sleeping, so that bindings,
// animations and painting go on while main waits. Each pass handles events for about 20 ms at most
// before the clock is checked again.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Both properties are required, so creating the window fails unless main passes them. They reach
// Theme and LocaleController once the window is complete, and the Material colours follow through
// their bindings.
const char *windowQml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena
ApplicationWindow {
    required property bool darkTheme
    required property string language
    visible: true
    Component.onCompleted: { Theme.dark = darkTheme; LocaleController.setLanguage(language) }
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    color: Theme.surface
}
)";

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    // The environment is redirected before the services are set up, so that whatever reads it from
    // then on finds an empty home, which goes away when main returns.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + u"/.local/share"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_s).toUtf8());
    // The pcsc-lite client looks for its daemon at this socket. Nothing creates it in the new
    // folder, so readers attached to this machine stay out of the pictures.
    qputenv("PCSCLITE_CSOCK_NAME", (home.path() + u"/no-pcscd.comm"_s).toUtf8());
    qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:1");
    qputenv("KORVENA_PROBE_HOST", "localhost");
    korvena::setupServiceLocator();
    korvena::DesktopApplication::prepareToolkit();

    const QStringList arguments = app.arguments();
    const QString out = arguments.value(1, u"build/screenshots"_s);
    QDir().mkpath(out);
    QStringList scenes = arguments.mid(2);
    if (scenes.isEmpty()) {
        // Without scene arguments the whole folder is rendered in name order. Cutting four
        // characters turns "home.qml" into "home", the form the command line takes.
        const QStringList files = QDir(QStringLiteral(KORVENA_SCENES_DIR)).entryList({u"*.qml"_s}, QDir::Files, QDir::Name);
        for (const QString &file : files)
            scenes.append(file.chopped(4));
    }

    QQmlApplicationEngine engine;
    korvena::DesktopApplication::prepareEngine(engine);
    int written = 0;
    for (const QString &scene : scenes) {
        // Each scene gives 3 widths x 2 themes x 2 languages = 12 images.
        for (const int width : {599, 600, 1200}) {
            for (const QString &themeName : {u"light"_s, u"dark"_s}) {
                for (const QString &language : {u"en"_s, u"sr"_s}) {
                    QQmlComponent windowComponent(&engine);
                    // The URL only labels the inline source, for instance in error messages; no
                    // such file is read.
                    windowComponent.setData(windowQml, QUrl(u"screenshot-window.qml"_s));
                    auto *window = qobject_cast<QQuickWindow *>(windowComponent.createWithInitialProperties(
                        {{u"darkTheme"_s, themeName == u"dark"_s}, {u"language"_s, language}}));
                    if (!window) {
                        std::fprintf(stderr, "%s\n", qPrintable(windowComponent.errorString()));
                        return 1;
                    }
                    window->resize(width, 800);
                    QQmlComponent sceneComponent(&engine, QUrl::fromLocalFile(QStringLiteral(KORVENA_SCENES_DIR) + u"/"_s
                                                                              + scene + u".qml"_s));
                    // A scene that fails to load gives null here, and one whose root is not an
                    // Item fails the cast; both end the run.
                    QObject *object = sceneComponent.create();
                    auto *item = qobject_cast<QQuickItem *>(object);
                    if (!item) {
                        std::fprintf(stderr, "%s: %s\n", qPrintable(scene), qPrintable(sceneComponent.errorString()));
                        return 1;
                    }
                    // The visual parent is what gets the item drawn. It does not take ownership,
                    // hence the delete below.
                    item->setParentItem(window->contentItem());
                    item->setSize(window->contentItem()->size());
                    // The window system may apply the resize late, so the scene follows the
                    // content item's size. With the item as context, the connections end when it
                    // is deleted.
                    const auto fit = [item, window] { item->setSize(window->contentItem()->size()); };
                    QObject::connect(window->contentItem(), &QQuickItem::widthChanged, item, fit);
                    QObject::connect(window->contentItem(), &QQuickItem::heightChanged, item, fit);
                    settle(300);
                    // The lookup gives -1 for a scene that declares no prepare(), and the call is
                    // skipped. It comes after the first wait, when the window has had time to
                    // appear.
                    if (item->metaObject()->indexOfMethod("prepare()") >= 0)
                        QMetaObject::invokeMethod(item, "prepare");
                    // Gives whatever prepare() opened time to finish its transitions before the
                    // grab.
                    settle(900);
                    const QImage image = window->grabWindow();
                    const QString file = u"%1/%2_%3_%4_%5.png"_s.arg(out, scene).arg(width).arg(themeName, language);
                    if (!image.save(file)) {
                        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
                        return 1;
                    }
                    ++written;
                    // The item goes first: its resize handler uses the window and must not outlive
                    // it.
                    delete item;
                    delete window;
                }
            }
        }
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(out));
    return 0;
}
