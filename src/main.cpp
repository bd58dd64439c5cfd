// korvena: the fiscal sales data controller. Until the window arrives the program runs headless:
// it fills the service registry, starts watching the card readers and brings up the local API.
#include "server/background_service.h"
#include "services/card/card_reader_service.h"
#include "services/service_locator.h"
#include "services/service_setup.h"
#include "utils/detached_task.h"
#include "utils/error_handler.h"

#include <QCoreApplication>

#include <exception>
#include <memory>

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"korvena"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVENA_VERSION));

    runGuarded([] {
        korvena::setupServiceLocator();
        if (korvena::serviceLocator().isRegistered<korvena::CardReaderService>())
            korvena::startDetached(startCardReader(korvena::serviceLocator().get<korvena::CardReaderService>()),
                                   "CardReaderService.start");
        korvena::startDetached(korvena::BackgroundService::run(), "BackgroundService.run");
    });
    return app.exec();
}
