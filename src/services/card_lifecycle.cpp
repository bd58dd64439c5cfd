/*
 * Carries out the steps for a card that arrives or leaves, on services fetched from the registry
 * at the moment of use. Arrival initialises first and synchronises second. Stopping goes through
 * five services in a fixed order, each in its own try block, so one that throws does not keep the
 * later ones running.
 */
#include "services/card_lifecycle.h"

#include "models/exceptions/app_exception.h"
#include "services/card/secure_element_service.h"
#include "services/taxcore/env_service.h"
#include "services/initializer.h"
#include "services/taxcore/invoice_service.h"
#include "services/registry/service_locator.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/taxcore/taxcore_service.h"
#include "services/time_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

namespace korvena {

namespace {

// To be called inside a catch block: it takes the exception being handled from
// std::current_exception, so callers pass only the place.
void logFailure(const char *place)
{
    Logger::warning(std::string("[CardLifecycle.") + place + "] " + exceptionText(std::current_exception()));
}

} // namespace

QCoro::Task<> CardLifecycle::cardTakenUp()
{
    // Held back until the synchronisation below has had its turn, then rethrown as the last step.
    std::exception_ptr failure;
    try {
        // Reads the card and starts the other initialisation steps without waiting for them.
        const std::shared_ptr<Initializer> initializer = serviceLocator().get<Initializer>();
        (void)co_await initializer->init();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // The synchronisation is started detached, so cardTakenUp does not wait for its end. A
        // failed lookup is only logged here and cannot hide the initialisation's failure.
        const std::shared_ptr<OutboxSyncService> sync = serviceLocator().get<OutboxSyncService>();
        if (sync->isRunning())
            startDetached(sync->syncNow(), "OutboxSyncService.syncNow");
    } catch (...) {
        logFailure("cardTakenUp");
    }
    if (failure)
        std::rethrow_exception(failure);
}

void CardLifecycle::cardGone()
{
    serviceLocator().get<EnvService>()->reset();
}

QCoro::Task<> CardLifecycle::stopCardBoundServices()
{
    try {
        const std::shared_ptr<OutboxSyncService> sync = serviceLocator().get<OutboxSyncService>();
        if (sync->isRunning())
            sync->stopPeriodicSync();
    } catch (...) {
        logFailure("stopCardBoundServices");
    }
    try {
        serviceLocator().get<SecureElementService>()->dispose();
    } catch (...) {
        logFailure("stopCardBoundServices");
    }
    try {
        co_await serviceLocator().get<TaxCoreService>()->dispose();
    } catch (...) {
        logFailure("stopCardBoundServices");
    }
    try {
        co_await serviceLocator().get<InvoiceService>()->dispose();
    } catch (...) {
        logFailure("stopCardBoundServices");
    }
    try {
        serviceLocator().get<TimeService>()->dispose();
    } catch (...) {
        logFailure("stopCardBoundServices");
    }
}

} // namespace korvena
