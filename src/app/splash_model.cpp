#include "app/splash_model.h"

#include "services/card/card_reader_service.h"
#include "services/registry/service_locator.h"
#include "utils/detached_task.h"
#include "utils/error_handler.h"
#include "utils/timer.h"

namespace korvena {


SplashModel::SplashModel(QObject *parent) : QObject(parent) {}

SplashModel::~SplashModel()
{
    *m_alive = false;
}

void SplashModel::setShown(bool shown)
{
    if (m_isShown == shown)
        return;
    m_isShown = shown;
    Q_EMIT shownChanged();
}

void SplashModel::start()
{
    if (m_isStarted)
        return;
    m_isStarted = true;
    setPhase(Phase::Waiting);
    startDetached(runCourse(m_alive), "SplashScreen.start");
}

// `alive` outlives the model: a splash destroyed mid-course ends the course quietly.
QCoro::Task<> SplashModel::runCourse(std::shared_ptr<bool> alive)
{
    co_await Timer::sleep(firstDelay);
    if (!*alive || !m_isShown)
        co_return;
    setPhase(Phase::Initializing);
    try {
        // Held for the whole start, whatever the registry does meanwhile.
        const std::shared_ptr<CardReaderService> cardReader = serviceLocator().get<CardReaderService>();
        co_await cardReader->start();
    } catch (...) {
        // The main screen stays reachable: the status panel shows the reader as missing.
        ErrorHandler::logError(std::current_exception(), "SplashScreen.start");
    }
    if (*alive && m_isShown)
        Q_EMIT finished();
}

void SplashModel::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

} // namespace korvena
