// Writes PNGs of every maintenance screen and dialog at 599, 600 and 1200 px, light and dark,
// English and Serbian: maintenance_screenshots <output folder>. Run under Xvfb (xcb platform).
#include "maintenance_qml/test_control.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTranslator>

using namespace Qt::StringLiterals;

Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

namespace {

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
    control.raiseNotifications();
    qmlRegisterSingletonInstance("Korvena.Testing", 1, 0, "TestControl", &control);

    QTranslator serbian;
    if (!serbian.load(u":/i18n/korvena_maintenance_sr.qm"_s))
        qWarning("Serbian texts not found");

    // One engine for every scene: the test singletons belong to one engine.
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    const QStringList scenes = QDir(QStringLiteral(SCENES_DIR)).entryList({u"*.qml"_s}, QDir::Files, QDir::Name);
    int written = 0;
    for (const QString &scene : scenes) {
        for (const QString &language : {u"en"_s, u"sr"_s}) {
            if (language == u"sr"_s)
                QCoreApplication::installTranslator(&serbian);
            else
                QCoreApplication::removeTranslator(&serbian);
            engine.retranslate();
            for (bool dark : {false, true}) {
                for (int width : {599, 600, 1200}) {
                    QQuickView view(&engine, nullptr);
                    view.setResizeMode(QQuickView::SizeRootObjectToView);
                    view.setInitialProperties({{u"dark"_s, dark}});
                    view.resize(width, 760);
                    view.setSource(QUrl::fromLocalFile(QStringLiteral(SCENES_DIR) + u"/"_s + scene));
                    if (view.status() != QQuickView::Ready) {
                        qWarning() << "scene failed" << scene << view.errors();
                        return 1;
                    }
                    view.show();
                    settle(150);
                    QMetaObject::invokeMethod(view.rootObject(), "prepare");
                    settle(900);
                    const QString name = scene.chopped(4) + u"_"_s + QString::number(width) + u"_"_s
                                         + (dark ? u"dark"_s : u"light"_s) + u"_"_s + language + u".png"_s;
                    view.grabWindow().save(out + u"/"_s + name);
                    korvena::MaintenanceDialogHost::instance().closeProgress();
                    ++written;
                }
            }
        }
    }
    qInfo("%d screenshots in %s", written, qPrintable(out));
    return 0;
}
