#include "services/card/card_reader_service.h"

#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/text.h"
#include "utils/timer.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QPromise>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

void logFailure(const char *place, const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        Logger::warning(std::string("[CardReaderService.") + place + "] " + e.what());
    } catch (...) {
        Logger::warning(std::string("[CardReaderService.") + place + "] unknown failure");
    }
}

template<typename T>
QCoro::Task<> fulfil(QCoro::Task<T> task, std::shared_ptr<QPromise<T>> promise)
{
    try {
        promise->addResult(co_await std::move(task));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

// The task's result, or none when it takes longer than `timeout` (it then runs on unobserved).
template<typename T>
QCoro::Task<std::optional<T>> awaitWithin(QCoro::Task<T> task, std::chrono::milliseconds timeout)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    startDetached(fulfil(std::move(task), promise), "CardReaderService.awaitWithin");
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        watcher.setFuture(future);
        if (!future.isFinished())
            co_await qCoro(&watcher, &QFutureWatcherBase::finished, timeout);
        if (!future.isFinished())
            co_return std::nullopt;
    }
    co_return future.result();
}

NotificationService &notifications()
{
    return *serviceLocator().get<NotificationService>();
}

} // namespace

CardReaderService::CardReaderService(std::shared_ptr<CardEventListener> listener, QObject *parent)
    : QObject(parent), m_listener(std::move(listener))
{
}

CardReaderService::~CardReaderService()
{
    *m_alive = false;
}

QCoro::Task<> CardReaderService::initialize()
{
    if (m_initialized)
        co_return;
    if (m_creatingPlatform || m_platform)
        throw StateError("CardReaderService is already being initialized");
    m_creatingPlatform = true;
    auto platform = std::make_unique<CardServiceDesktop>();
    CardServiceDesktop *created = platform.get();
    m_platform = std::move(platform);
    try {
        co_await created->initialize();
    } catch (...) {
        m_creatingPlatform = false;
        throw;
    }
    m_creatingPlatform = false;
    setupEventListeners();
    m_initialized = true;
}

QCoro::Task<> CardReaderService::start()
{
    // From the first look on: a card in a reader is being read until the look says there is none.
    CardReads::Hold looking = CardReads::hold();
    if (!m_initialized)
        co_await initialize();
    if (m_isStarted)
        co_return;
    co_await refreshReaders();
    co_await m_platform->start();
    m_isStarted = true;
    if (m_platform->hasCardPresent() && !m_cardReader)
        m_foundAtStart = std::move(looking);
}

void CardReaderService::stop()
{
    m_foundAtStart.reset();
    if (!m_isStarted)
        return;
    m_platform->stop();
    disposeSubscriptions();
    m_isStarted = false;
}

void CardReaderService::dispose()
{
    stop();
    disposeSubscriptions();
    if (m_platform)
        m_platform->dispose();
}

void CardReaderService::disposeSubscriptions()
{
    for (std::optional<Subscription> *subscription : {&m_cardInsertedSubscription, &m_cardRemovedSubscription,
                                                      &m_readerConnectedSubscription, &m_readerDisconnectedSubscription}) {
        if (*subscription)
            (*subscription)->cancel();
        subscription->reset();
    }
}

QCoro::Task<QStringList> CardReaderService::getReaders()
{
    if (!m_initialized)
        co_await initialize();
    co_return co_await m_platform->getReaders();
}

QCoro::Task<> CardReaderService::selectReader(QString readerName)
{
    if (!m_initialized)
        co_await initialize();
    co_await m_platform->selectReader(readerName);
    co_await refreshReaders();
}

QCoro::Task<QString> CardReaderService::getToken(QString pin, QString url)
{
    if (!m_initialized)
        co_await initialize();
    co_return co_await m_platform->getToken(std::move(pin), std::move(url));
}

QCoro::Task<ApduResponse> CardReaderService::sendCommand(Bytes apdu)
{
    if (!m_initialized)
        co_await initialize();
    // Queued on the card worker at once: the worker runs operations one at a time in the order
    // asked, and a failed one lets the next run; one past the card time limit keeps the card until
    // it returns, and what is asked meanwhile waits for its turn (fails at once only once the card
    // is silent past its session's bound).
    co_return co_await m_platform->sendCommand(std::move(apdu));
}

std::optional<CardSession> CardReaderService::currentSession() const
{
    return m_platform ? m_platform->currentSession() : std::nullopt;
}

QCoro::Task<> CardReaderService::refreshReaders()
{
    AppStateManager &state = AppStateManager::instance();
    // A listing can outlast the service (a restart, the end of the program): nothing of it is
    // touched once it is gone.
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto listing = awaitWithin(m_platform->getReaders(), std::chrono::seconds(2));
        const std::optional<QStringList> listed = co_await std::move(listing);
        if (!*alive)
            co_return;
        const QStringList readers = listed ? *listed : m_publishedReaders;
        std::optional<QString> selected;
        try {
            auto selection = awaitWithin(m_platform->getSelectedReader(), std::chrono::seconds(1));
            const std::optional<std::optional<QString>> found = co_await std::move(selection);
            if (found)
                selected = *found;
        } catch (...) {
            selected.reset();
        }
        if (!*alive)
            co_return;
        const bool sameNames = readers.size() == m_publishedReaders.size()
            && std::all_of(readers.begin(), readers.end(), [&](const QString &r) { return m_publishedReaders.contains(r); });
        AppStateUpdate update;
        update.selectedReader = selected;
        if (!sameNames) {
            update.readers = readers;
            m_publishedReaders = readers;
        }
        state.updateAppState(update);
    } catch (...) {
        if (!*alive)
            co_return;
        logFailure("refreshReaders", std::current_exception());
        AppStateUpdate update;
        update.readers = QStringList();
        update.isCardPresent = false;
        state.updateAppState(update);
    }
}

void CardReaderService::setupEventListeners()
{
    m_cardInsertedSubscription =
        m_platform->cardInserted().listen(this, [this](const QString &reader) { onCardInserted(reader); });
    m_cardRemovedSubscription =
        m_platform->cardRemoved().listen(this, [this](const QString &reader) { onCardRemoved(reader); });
    m_readerConnectedSubscription = m_platform->readerConnected().listen(this, [this](const QString &) {
        startDetached(refreshReaders(), "CardReaderService.refreshReaders");
    });
    m_readerDisconnectedSubscription = m_platform->readerDisconnected().listen(this, [this](const QString &reader) {
        // The platform drops the selection when the selected reader goes; one still selected is another.
        if (m_cardReader != reader && isOtherReader(reader)) {
            startDetached(refreshReaders(), "CardReaderService.refreshReaders");
        } else {
            m_cardReader.reset();
            startDetached(handleReaderDisconnected(), "CardReaderService.readerDisconnected");
        }
    });
}

// An event of a reader that is not the selected one touches neither the selected card nor its
// environment and PIN: only the reader list and states are brought up to date.
bool CardReaderService::isOtherReader(const QString &readerName) const
{
    const std::optional<QString> &selected = m_platform->currentReader();
    return selected && *selected != readerName;
}

// The stream calls each listener as its own task on the loop; failures stay inside.
void CardReaderService::onCardInserted(const QString &readerName)
{
    // The read under way since the start's look found this card, or from now on.
    CardReads::Hold reading = m_foundAtStart ? std::move(m_foundAtStart) : CardReads::hold();
    if (isOtherReader(readerName)) {
        startDetached(refreshReaders(), "CardReaderService.refreshReaders");
        return;
    }
    // The card taken up before, in another reader, is over first: its environment and PIN go
    // before this card is read.
    if (m_cardReader && *m_cardReader != readerName)
        onCardRemoved(*m_cardReader);
    m_cardReader = readerName;
    try {
        AppStateUpdate update;
        update.selectedReader = readerName;
        update.isCardPresent = true;
        AppStateManager::instance().updateAppState(update);
        notifications().updateDeviceStatus({.smartCardInserted = true, .smartCardConfigured = false, .pinEntered = false, .readyToSign = std::nullopt});
    } catch (...) {
        logFailure("cardInserted", std::current_exception());
    }
    startDetached(handleCardInsertion(std::move(reading)), "CardReaderService.handleCardInsertion");
}

// The read counts as under way from the insertion on; the card's own read holds it from then.
QCoro::Task<> CardReaderService::handleCardInsertion([[maybe_unused]] CardReads::Hold reading)
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await Timer::sleep(std::chrono::milliseconds(0));
    if (!*alive)
        co_return;
    std::exception_ptr failure;
    try {
        co_await m_listener->cardTakenUp();
    } catch (...) {
        failure = std::current_exception();
    }
    startDetached(refreshReaders(), "CardReaderService.refreshReaders");
    if (failure) {
        std::string text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            text = toLower(std::string(e.what()));
        } catch (...) {
        }
        AppStateManager &state = AppStateManager::instance();
        AppStateUpdate update;
        update.hasError = true;
        if (text.find("removed") != std::string::npos || text.find("no card") != std::string::npos
            || text.find("not present") != std::string::npos) {
            state.resetState();
            update.errorMessage = u"Card was removed during initialization."_s;
        } else {
            update.errorMessage = u"Card initialization failed. Please remove and reinsert the card."_s;
        }
        state.updateAppState(update);
    }
}

void CardReaderService::onCardRemoved(const QString &readerName)
{
    const bool isTakenUpCard = m_cardReader == readerName;
    if (!isTakenUpCard && (m_cardReader || isOtherReader(readerName))) {
        startDetached(refreshReaders(), "CardReaderService.refreshReaders");
        return;
    }
    m_cardReader.reset();
    m_foundAtStart.reset();
    try {
        AppStateManager::instance().resetState();
        notifications().updateDeviceStatus({.smartCardInserted = false, .smartCardConfigured = std::nullopt, .pinEntered = std::nullopt, .readyToSign = std::nullopt});
    } catch (...) {
        logFailure("cardRemoved", std::current_exception());
    }
    QTimer::singleShot(0, this, [this, readerName] {
        startDetached(handleCardRemoval(readerName), "CardReaderService.cardRemoved");
    });
}

void CardReaderService::resetEnvironment()
{
    try {
        m_listener->cardGone();
    } catch (...) {
        logFailure("resetEnvironment", std::current_exception());
    }
}

QCoro::Task<> CardReaderService::handleCardRemoval(QString readerName)
{
    const std::shared_ptr<bool> alive = m_alive;
    resetEnvironment();
    // The reset goes to the selected reader: once the selection has moved to a card put into
    // another reader, resetting would wipe that card's state while it is being read.
    if (m_platform->currentReader() == readerName)
        co_await m_platform->disconnect();
    if (!*alive)
        co_return;
    co_await restartDependentServices();
    if (!*alive)
        co_return;
    co_await refreshReaders();
}

QCoro::Task<> CardReaderService::handleReaderDisconnected()
{
    const std::shared_ptr<bool> alive = m_alive;
    AppStateManager::instance().resetState();
    resetEnvironment();
    notifications().updateDeviceStatus({.smartCardInserted = false, .smartCardConfigured = false, .pinEntered = false, .readyToSign = std::nullopt});
    co_await restartDependentServices();
    if (!*alive)
        co_return;
    co_await refreshReaders();
}

QCoro::Task<> CardReaderService::restartDependentServices()
{
    co_await m_listener->stopCardBoundServices();
    try {
        notifications().updateDeviceStatus(
            {.smartCardInserted = false, .smartCardConfigured = false, .pinEntered = false, .readyToSign = false});
    } catch (...) {
        logFailure("restartDependentServices", std::current_exception());
    }
    co_return;
}

} // namespace korvena
