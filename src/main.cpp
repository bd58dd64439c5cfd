// korvena: the fiscal sales data controller. With a display it shows its window and tray; the
// splash screen starts the card readers and the home tab the local API. Without one it runs
// headless: the same services, the local API and all background work, no window. One korvena runs
// per data folder: a second start has the running one show its window, or says that it runs.
#include "app/desktop_application.h"
#include "app/display_check.h"
#include "app/window_manager_service.h"
#include "server/background_service.h"
#include "server/status_controller.h"
#include "services/card/card_reader_service.h"
#include "services/card/plugin_channel.h"
#include "services/taxcore/invoice_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/log_to_error_log.h"
#include "utils/detached_task.h"
#include "utils/device_info.h"
#include "utils/error_handler.h"
#include "utils/instance_channel.h"
#include "utils/instance_lock.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(KorvenaPlugin)

using namespace Qt::StringLiterals;

namespace {

// Holds the service for as long as its start runs, whatever the registry does meanwhile.
QCoro::Task<> startCardReader(std::shared_ptr<korvena::CardReaderService> service)
{
    co_await service->start();
}

// What the start found wrong goes to the error log once it is made: the settings' bad values
// (named on standard error when read), a plug-in that does not load.
QCoro::Task<> logStartProblems(QStringList problems, korvena::ErrorLogLevel level)
{
    for (const QString &problem : problems) {
        // Named: g++ 12 destroys temporary arguments of a co_await'ed call twice.
        std::string category = "INITIALIZATION_ERROR";
        std::string message = problem.toStdString();
        korvena::ErrorLogDetails details;
        details.level = level;
        co_await korvena::logToErrorLog(std::move(category), std::move(message), std::move(details));
    }
}

// Without its plug-in korvena signs but never reaches the back end; said once, at the start.
void loadPlugin()
{
    const QString problem = korvena::PluginChannel::loadAtStart();
    if (problem.isEmpty())
        return;
    korvena::Logger::error("[main] " + problem.toStdString());
    korvena::startDetached(logStartProblems({problem}, korvena::ErrorLogLevel::error), "PluginChannel.loadAtStart");
}

void startServices()
{
    korvena::setupServiceLocator();
    korvena::startLogHousekeeping();
    if (const QStringList problems = korvena::Settings::takeProblems(); !problems.isEmpty())
        korvena::startDetached(logStartProblems(problems, korvena::ErrorLogLevel::warning), "Settings.logProblems");
    loadPlugin();
}

// The program's guarded zone: a failure that gets this far goes to the diagnostic log and
// nothing else happens; the program keeps running. Work started without a waiter is guarded
// the same way by startDetached.
template<typename Step>
void runGuarded(Step step) noexcept
{
    try {
        step();
    } catch (...) {
        korvena::ErrorHandler::logError(std::current_exception(), "main");
    }
}

// A termination signal stops the intake of invoices, lets the signings under way finish and be
// stored (for at most about ten seconds), and then ends the program as the signal would have. A
// second signal ends it at once. Invoices the disk refused wait in the signing journal.
int exitSignalPipe[2] = {-1, -1};
constexpr int stopCheckMs = 20;
constexpr qint64 stopLimitMs = 10000;
// Quiet checks after the last signing ended, so that its reply leaves before the end.
constexpr int quietChecks = 5;

void onExitSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    (void)!::write(exitSignalPipe[1], &byte, 1);
}

[[noreturn]] void endBySignal(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

void stopOnSignals(QCoreApplication &app)
{
    if (::pipe2(exitSignalPipe, O_CLOEXEC) != 0)
        return;
    auto *notifier = new QSocketNotifier(exitSignalPipe[0], QSocketNotifier::Read, &app);
    auto *check = new QTimer(&app);
    check->setInterval(stopCheckMs);
    auto stopping = std::make_shared<int>(0);
    auto quiet = std::make_shared<int>(0);
    auto since = std::make_shared<QElapsedTimer>();
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [=] {
        char byte = 0;
        if (::read(exitSignalPipe[0], &byte, 1) != 1)
            return;
        if (*stopping != 0)
            endBySignal(byte);
        *stopping = byte;
        korvena::InvoiceService::instance().stopIntake();
        korvena::Logger::info("[main] signal " + std::to_string(byte) + ": intake stopped, "
                              + std::to_string(korvena::InvoiceService::instance().signingsUnderWay())
                              + " signing(s) under way");
        since->start();
        check->start();
    });
    QObject::connect(check, &QTimer::timeout, &app, [=] {
        const int underWay = korvena::InvoiceService::instance().signingsUnderWay();
        *quiet = underWay == 0 ? *quiet + 1 : 0;
        if (*quiet < quietChecks && since->elapsed() < stopLimitMs)
            return;
        if (underWay > 0)
            korvena::Logger::error("[main] ending with " + std::to_string(underWay) + " signing(s) still under way");
        endBySignal(*stopping);
    });
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, onExitSignal);
}

// Ends a start without a display beside a running korvena of the same data folder; the user unit
// does not restart on it (RestartPreventExitStatus= in packaging/korvena.service.in).
constexpr int alreadyRunsStatus = 3;

// A start beside a running korvena of the same data folder, which starts nothing of its own. With a
// display the running one shows its window, or this one says in a message why it cannot.
int besideTheRunningOne(int argc, char *argv[], const QString &dataFolder, qint64 pid)
{
    const QString who = pid > 0 ? u"korvena already runs (pid %1)"_s.arg(pid) : u"korvena already runs"_s;
    std::fprintf(stderr, "%s\n", qPrintable(who));
    if (!korvena::isDisplayAvailable())
        return alreadyRunsStatus;
    QApplication app(argc, argv);
    const QString pidText = pid > 0 ? u" (pid %1)"_s.arg(pid) : QString();
    QString text;
    switch (korvena::InstanceChannel::askToShow(korvena::InstanceChannel::pathFor(dataFolder))) {
    case korvena::InstanceChannel::Answer::shown:
        return 0;
    case korvena::InstanceChannel::Answer::noWindow:
        text = u"Korvena already runs on this computer%1, without a window, as the user service starts it. "
               "It serves the till as it is.\n\nTo use the window, stop the service "
               "(systemctl --user stop korvena) and open Korvena again."_s.arg(pidText);
        break;
    case korvena::InstanceChannel::Answer::noAnswer:
        text = u"Korvena already runs on this computer%1 and did not answer when asked to show its window. "
               "Wait a moment and open Korvena again."_s.arg(pidText);
        break;
    }
    QMessageBox message(QMessageBox::Information, u"Korvena already runs"_s, text, QMessageBox::Ok);
    message.exec();
    return 0;
}

// Lets a second start reach this korvena; without it a second start still ends, it only cannot
// have the window shown.
void listenForSecondStarts(korvena::InstanceChannel &channel)
{
    if (!channel.listen())
        std::fprintf(stderr, "korvena: a second start cannot reach this one: %s\n", qPrintable(channel.errorString()));
}

int runHeadless(int argc, char *argv[], const QString &dataFolder)
{
    QCoreApplication app(argc, argv);
    korvena::InstanceChannel channel(korvena::InstanceChannel::pathFor(dataFolder), [] { return false; });
    listenForSecondStarts(channel);
    // No dialog to type the last PIN try into: the till on this machine may send it.
    korvena::StatusController::setLastPinTryFromThisMachine(true);
    stopOnSignals(app);
    runGuarded([] {
        startServices();
        if (korvena::serviceLocator().isRegistered<korvena::CardReaderService>())
            korvena::startDetached(startCardReader(korvena::serviceLocator().get<korvena::CardReaderService>()),
                                   "CardReaderService.start");
        korvena::startDetached(korvena::BackgroundService::run(), "BackgroundService.run");
    });
    return app.exec();
}

int runDesktop(int argc, char *argv[], const QString &dataFolder)
{
    QApplication app(argc, argv);
    korvena::InstanceChannel channel(korvena::InstanceChannel::pathFor(dataFolder),
                                     [] { return korvena::WindowManagerService::instance().showWindow(); });
    listenForSecondStarts(channel);
    // The window hides into the tray; only "Quit" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    stopOnSignals(app);
    auto desktop = std::make_unique<korvena::DesktopApplication>();
    runGuarded([&desktop] {
        startServices();
        desktop->start();
    });
    const int code = app.exec();
    // The window goes before the application: dialogs still open close unanswered, and the tasks
    // waiting for them end here (their wake-up is queued, and the event loop has ended).
    desktop.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Which korvena this is, as its package names it; nothing else starts, beside a running one too.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("korvena %s\n", korvena::DeviceInfo::appVersion().c_str());
            return 0;
        }
    }
    QCoreApplication::setApplicationName(u"korvena"_s);
    QCoreApplication::setApplicationVersion(QString::fromStdString(korvena::DeviceInfo::appVersion()));
    // One korvena per data folder, checked before anything else: a second one would sign into the
    // same journal and store.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const korvena::InstanceLock lock(dataFolder);
    if (lock.state() == korvena::InstanceLock::State::heldByAnother)
        return besideTheRunningOne(argc, argv, dataFolder, lock.holder());
    if (lock.state() == korvena::InstanceLock::State::failed)
        std::fprintf(stderr, "korvena: %s; a second korvena of this data folder is not kept out\n",
                     qPrintable(lock.error()));
    else if (!lock.error().isEmpty())
        std::fprintf(stderr, "korvena: %s\n", qPrintable(lock.error()));

    korvena::Settings::load();
    if (!korvena::isDisplayAvailable()) {
        std::fputs("korvena: no display (no X11 or Wayland server); running without window and tray\n", stderr);
        return runHeadless(argc, argv, dataFolder);
    }
    return runDesktop(argc, argv, dataFolder);
}
