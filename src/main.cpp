// korvena: the fiscal sales data controller. With a display it shows its window and tray; the
// splash screen starts the card readers and the home tab the local API. Without one it runs
// headless: the same services, the local API and all background work, no window.
#include "app/desktop_application.h"
#include "app/display_check.h"
#include "server/background_service.h"
#include "server/status_controller.h"
#include "services/card/card_reader_service.h"
#include "services/invoice_store.h"
#include "services/service_locator.h"
#include "services/service_setup.h"
#include "utils/detached_task.h"
#include "utils/error_handler.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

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

// Signed invoices that the disk refused are written once more when the program ends, by Quit or
// by a termination signal; the signal then ends the program as it always did.
int exitSignalPipe[2] = {-1, -1};

void onExitSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    (void)!::write(exitSignalPipe[1], &byte, 1);
}

void storeWaitingInvoicesAtExit(QCoreApplication &app)
{
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                     [] { korvena::InvoiceStore::instance().storeWaitingAtExit(); });
    if (::pipe2(exitSignalPipe, O_CLOEXEC) != 0)
        return;
    auto *notifier = new QSocketNotifier(exitSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        if (::read(exitSignalPipe[0], &byte, 1) != 1)
            return;
        korvena::InvoiceStore::instance().storeWaitingAtExit();
        std::signal(byte, SIG_DFL);
        std::raise(byte);
    });
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, onExitSignal);
}

void nameApplication()
{
    QCoreApplication::setApplicationName(u"korvena"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVENA_VERSION));
}

int runHeadless(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    nameApplication();
    // No dialog to type the last PIN try into: the till on this machine may send it.
    korvena::StatusController::setLastPinTryFromThisMachine(true);
    storeWaitingInvoicesAtExit(app);
    runGuarded([] {
        korvena::setupServiceLocator();
        if (korvena::serviceLocator().isRegistered<korvena::CardReaderService>())
            korvena::startDetached(startCardReader(korvena::serviceLocator().get<korvena::CardReaderService>()),
                                   "CardReaderService.start");
        korvena::startDetached(korvena::BackgroundService::run(), "BackgroundService.run");
    });
    return app.exec();
}

int runDesktop(int argc, char *argv[])
{
    QApplication app(argc, argv);
    nameApplication();
    // The window hides into the tray; only "Quit" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    storeWaitingInvoicesAtExit(app);
    korvena::DesktopApplication desktop;
    runGuarded([&desktop] {
        korvena::setupServiceLocator();
        desktop.start();
    });
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (!korvena::isDisplayAvailable()) {
        std::fputs("korvena: no display (no X11 or Wayland server); running without window and tray\n", stderr);
        return runHeadless(argc, argv);
    }
    return runDesktop(argc, argv);
}
