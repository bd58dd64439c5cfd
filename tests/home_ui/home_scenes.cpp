// Draws the Home tab for the screenshots: every card state of the status panel, each sheet of
// its rows and tiles and the PIN dialog, at 599, 600 and 1200 px, light and dark, English and
// Serbian, over fake services so that every picture shows the same values.
#include "app/desktop_application.h"
#include "app/home_status_model.h"
#include "app/services_status_model.h"
#include "data/app_state_manager.h"
#include "home/fake_home_services.h"
#include "models/card/cert_data.h"
#include "services/registry/service_setup.h"
#include "services/system/dialog_service.h"
#include "services/time_service.h"
#include "support/temporary_home.h"
#include "utils/detached_task.h"

#include <QApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>
#include <memory>

// The QML module is linked in statically. This line refers to its plugin class so that the linker
// keeps it and the scene's "import Korvena" can be resolved.
Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

// The program's window as Main.qml sets it up (its Material colours reach the dialogs and
// sheets in the window's overlay), holding the Home tab's panel.
const QByteArray scene = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena

ApplicationWindow {
    id: window
    required property bool dark
    required property string language
    visible: true
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    color: Theme.surface
    Binding { target: Theme; property: "dark"; value: window.dark }
    Component.onCompleted: LocaleController.setLanguage(language)

    ResponsiveScrollableContent {
        anchors.fill: parent
        maximumWidth: 900
        AppStatus { objectName: "panel"; width: parent.width }
    }
    DialogHost { anchors.fill: parent }
}
)";

// Runs a nested event loop for the given real time, so that bindings, animations, detached dialogs
// and the models' checks go on while main() waits. A plain sleep would freeze them and the picture
// would show a half-built window.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Fixed serial number, extension value and dates, so that the card rows and the card sheet look
// the same on each run.
std::shared_ptr<const CertData> certificate()
{
    auto cert = std::make_shared<CertData>();
    cert->serialNumber = "ZFQ9K4R2";
    cert->extensions.push_back({std::string(CertDataHelpers::privateArc) + ".1.6", "105067294"});
    cert->notBefore = DateTime::parse("2025-03-01T00:00:00.000Z");
    cert->notAfter = DateTime::parse("2030-03-01T00:00:00.000Z");
    return cert;
}

// One state of the card panel. The name becomes part of the picture's file name and is also the
// key by which a sheet picks the state it opens in.
struct CardState
{
    const char *name;
    std::function<void(AppState &)> apply;
};

// Starts from a default state with the server running, so that nothing is left over from the card
// drawn before. For that reason each apply function has to set everything its picture needs.
AppState stateFor(const CardState &card)
{
    AppState s;
    s.isServerRunning = true;
    card.apply(s);
    return s;
}

} // namespace

// Takes an optional output folder and an optional comma-separated list of picture names. It
// prepares the services and fakes once, then draws each chosen card and sheet in a window of its
// own for each language, theme and width.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"screenshots/home"_s;
    QDir().mkpath(out);
    test::TemporaryHome home;
    // Both variables are set before the services are set up, and they point to this machine and to
    // a socket path inside the temporary home, so the pictures do not depend on a real time server
    // or on readers attached to the computer.
    qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:1");
    qputenv("PCSCLITE_CSOCK_NAME", (home.path() + u"/no-pcscd.comm"_s).toUtf8());
    setupServiceLocator();
    DesktopApplication::prepareToolkit();

    test::FakeHomeServices services;
    services.readers = {u"Generic USB Smart Card Reader 00 00"_s, u"Virtual PCD 00 01"_s};
    services.attemptsRemaining = 3;
    services.links = {ConnectionKind::ethernet};
    services.outboxCount = 3;
    services.delivered = 12;
    services.failed = 1;
    services.validToken = true;
    services.envParameters = u"Organization: Prodavnica Sunce d.o.o.\nServer time zone: Europe/Belgrade\nStreet: "
                             "Bulevar 12\nCity: Beograd\nCountry: RS\nEnvironment: Sandbox\nNTP server: time.example"_s;
    services.taxRates = TaxRatesText{u"A (0.00%) | ECAL\nĐ (20.00%) | VAT\nE (10.00%) | VAT\nЖ (19.00%) | PBL\n"_s,
                                     u"01.01.2026. 00:00:00"_s};
    // Answers at once with 1'250'000 µs, or 1.25 s, far inside the 30 minute limit, so the time
    // tile turns active for the states that have a card.
    services.time = std::make_shared<TimeService>(
        QList<NtpServer>{{u"127.0.0.1"_s, 1}}, [](NtpServer) -> QCoro::Task<SntpMeasurement> {
            co_return SntpMeasurement{1'250'000, 0};
        });
    // Must come before the first scene is built, so that the models created by the panel find the
    // fakes. Only the address of a local is handed over, which is why it is taken back before
    // main() ends.
    HomeServices::setCurrent(&services);

    // The lambdas below capture this list by reference, so it is declared before them and outlives
    // them.
    const QStringList readers = services.readers;
    // The states follow the card's path from no reader to an audit being due, and the leading
    // digit keeps the pictures in that order in a folder. States 4 to 8 repeat the fields of state
    // 3 instead of building on it, because each starts from a clean state.
    const std::vector<CardState> cards{
        {"1-no-reader", [](AppState &s) { s.readers.clear(); }},
        {"2-no-card", [&](AppState &s) { s.readers = readers; s.selectedReader = readers[0]; }},
        {"3-card-without-pin", [&](AppState &s) {
             s.readers = readers; s.selectedReader = readers[0]; s.isCardPresent = true; s.seCertInfo = certificate();
             s.amount = u"1250.5 / 100000.0"_s; }},
        {"4-pin-entered", [&](AppState &s) {
             s.readers = readers; s.selectedReader = readers[0]; s.isCardPresent = true; s.seCertInfo = certificate();
             s.amount = u"1250.5 / 100000.0"_s; s.isPinEntered = true; }},
        {"5-initialising", [&](AppState &s) {
             s.readers = readers; s.selectedReader = readers[0]; s.isCardPresent = true; s.seCertInfo = certificate();
             s.amount = u"1250.5 / 100000.0"_s; s.isPinEntered = true; s.isInitializing = true;
             // The progress stands still at one half, since nothing advances it, so the picture
             // does not depend on when it is taken.
             s.currentOperation = LoadingOperation::cardInitialization; s.loadingProgress = 0.5; }},
        {"6-not-configured", [&](AppState &s) {
             s.readers = readers; s.selectedReader = readers[0]; s.isCardPresent = true; s.seCertInfo = certificate();
             s.amount = u"1250.5 / 100000.0"_s; s.isPinEntered = true; s.isInitialized = true; }},
        {"7-configured", [&](AppState &s) {
             s.readers = readers; s.selectedReader = readers[0]; s.isCardPresent = true; s.seCertInfo = certificate();
             s.amount = u"1250.5 / 100000.0"_s; s.isPinEntered = true; s.isInitialized = true; s.isConfigured = true; }},
        {"8-audit-required", [&](AppState &s) {
             s.readers = readers; s.selectedReader = readers[0]; s.isCardPresent = true; s.seCertInfo = certificate();
             s.amount = u"98000.0 / 100000.0"_s; s.isPinEntered = true; s.isInitialized = true; s.isConfigured = true;
             // Set by hand: the amount of 98000 out of 100000 is text for the row and does not
             // raise this flag in the scene.
             s.isAuditRequired = true; }},
    };
    // Sheets: the card state they are opened in, and what opens them.
    struct Sheet { const char *name; const char *card; std::function<void(HomeStatusModel &, ServicesStatusModel &)> open; };
    // The same tap opens different sheets by state: "initialized" gives the steps in state 4 and
    // the environment in state 7, and "configured" gives the steps in state 6 and the tax rates in
    // state 7. The card name therefore matters as much as the tap.
    const std::vector<Sheet> sheets{
        {"reader", "3-card-without-pin", [](auto &rows, auto &) { rows.tap(u"reader"_s); }},
        {"card-info", "4-pin-entered", [](auto &rows, auto &) { rows.tap(u"secureElement"_s); }},
        {"audit-info", "7-configured", [](auto &rows, auto &) { rows.tap(u"amount"_s); }},
        {"audit-info-required", "8-audit-required", [](auto &rows, auto &) { rows.tap(u"amount"_s); }},
        {"init-steps", "4-pin-entered", [](auto &rows, auto &) { rows.tap(u"initialized"_s); }},
        {"environment", "7-configured", [](auto &rows, auto &) { rows.tap(u"initialized"_s); }},
        {"config-steps", "6-not-configured", [](auto &rows, auto &) { rows.tap(u"configured"_s); }},
        {"tax-rates", "7-configured", [](auto &rows, auto &) { rows.tap(u"configured"_s); }},
        {"network", "7-configured", [](auto &, auto &tiles) { tiles.tap(u"connectivity"_s); }},
        {"sdc", "7-configured", [](auto &, auto &tiles) { tiles.tap(u"http"_s); }},
        {"time", "7-configured", [](auto &, auto &tiles) { tiles.tap(u"time"_s); }},
        {"audit", "7-configured", [](auto &, auto &tiles) { tiles.tap(u"audit"_s); }},
        {"pin-3", "3-card-without-pin", [](auto &, auto &) {
             // Started detached because the dialog's task waits for an answer that nobody gives
             // here; waiting for it would keep the picture from being taken.
             startDetached(DialogService::showPinDialog(3, std::nullopt), "scenes"); }},
        {"pin-1", "3-card-without-pin", [](auto &, auto &) {
             startDetached(DialogService::showPinDialog(1, std::nullopt), "scenes"); }},
        {"pin-wrong", "3-card-without-pin", [](auto &, auto &) {
             startDetached(DialogService::showPinDialog(2, HomeStatusModel::pinErrorMessage(ResponseCode::pinNotOK, 2)),
                           "scenes"); }},
        {"locked", "3-card-without-pin", [](auto &, auto &) {
             // A locked card has no tries left, so the message comes in a text dialog without PIN
             // cells.
             startDetached(DialogService::showTextDialog(
                 HomeStatusModel::pinErrorMessage(ResponseCode::cardLocked, 0), HomeStatusModel::tr("Enter PIN")), "scenes"); }},
    };
    // Names carry their prefix but not the suffix, for example "home-7-configured,sheet-pin-1".
    // Without the argument the list is empty and everything is drawn; an empty argument splits
    // into one empty name, which matches nothing.
    const QStringList only = argc > 2 ? QString::fromLocal8Bit(argv[2]).split(u',') : QStringList();

    for (const char *language : {"en", "sr"}) {
        for (const bool dark : {false, true}) {
            // 599 and 600 are neighbours, so a layout that switches at 600 px is shown on both
            // sides of the switch.
            for (const int width : {599, 600, 1200}) {
                // For example "_599_dark_sr.png". With 2 languages, 2 themes and 3 widths, each
                // name gives 12 pictures.
                const QString suffix = u"_%1_%2_%3.png"_s.arg(width).arg(dark ? u"dark"_s : u"light"_s)
                                           .arg(QString::fromLatin1(language));
                const auto shoot = [&](const QString &name, const CardState &card,
                                       const std::function<void(HomeStatusModel &, ServicesStatusModel &)> &open) {
                    if (!only.isEmpty() && !only.contains(name))
                        return;
                    // Set before the scene exists, so that its models start from this state
                    // instead of changing to it in front of the camera.
                    AppStateManager::instance().setAppState(stateFor(card));
                    // A new engine for each picture keeps theme, language and open sheets from
                    // carrying over. The window in root is declared after the engine and the
                    // component, so it is destroyed before them.
                    QQmlEngine engine;
                    engine.addImportPath(u"qrc:/qt/qml"_s);
                    QQmlComponent component(&engine);
                    component.setData(scene, QUrl(u"qrc:/scene.qml"_s));
                    // The scene declares dark and language as required properties, so they have to
                    // be given at creation; setting them afterwards would be too late and the
                    // creation would fail.
                    std::unique_ptr<QObject> root(component.createWithInitialProperties(
                        {{u"dark"_s, dark}, {u"language"_s, QString::fromLatin1(language)}}));
                    auto *view = qobject_cast<QQuickWindow *>(root.get());
                    // Null when the QML did not load or its root is not a window. The run stops
                    // with the QML errors, as each later picture uses the same scene.
                    if (!view) {
                        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                        std::exit(1);
                    }
                    view->resize(width, 900);
                    wait(300);
                    auto *rows = root->findChild<HomeStatusModel *>();
                    auto *tiles = root->findChild<ServicesStatusModel *>();
                    // Card pictures pass an empty function, which tests as false here, so nothing
                    // is opened for them.
                    if (open && rows && tiles)
                        open(*rows, *tiles);
                    // Sheets and dialogs get longer, as they have to slide or fade in before they
                    // can be pictured.
                    wait(open ? 700 : 300);
                    view->grabWindow().save(out + u'/' + name + suffix);
                };
                for (const CardState &card : cards)
                    shoot(u"home-"_s + QString::fromLatin1(card.name), card, {});
                for (const Sheet &sheet : sheets) {
                    // The sheet's card must be spelled exactly as in cards, since the entry found
                    // is used straight away.
                    const auto card = std::find_if(cards.begin(), cards.end(),
                                                   [&](const CardState &c) { return qstrcmp(c.name, sheet.card) == 0; });
                    shoot(u"sheet-"_s + QString::fromLatin1(sheet.name), *card, sheet.open);
                }
            }
        }
    }
    // The fakes are a local of main(), so the global pointer is cleared before they are destroyed.
    HomeServices::setCurrent(nullptr);
    return 0;
}
