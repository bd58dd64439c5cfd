#pragma once

#include <QObject>
#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace korvena {

// The splash screen's course: "..." at once, after 1 s "Initializing system...", then the card
// reader service is started and the main screen may take over. Every step checks that the
// splash is still shown (`shown`, cleared when the screen goes) before it changes anything.
// The screen turns the phase into its (translated) text.
class SplashModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)

public:
    enum class Phase { idle, waiting, initializing };
    Q_ENUM(Phase)

    static constexpr std::chrono::milliseconds firstDelay{1000};

    explicit SplashModel(QObject *parent = nullptr);
    ~SplashModel() override;

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] bool isShown() const { return m_isShown; }
    void setShown(bool shown);

    // Runs the course once; called after the splash screen's first frame.
    Q_INVOKABLE void start();

Q_SIGNALS:
    void phaseChanged();
    void shownChanged();
    // The card reader service has started (or failed to): time for the main screen.
    void finished();

private:
    QCoro::Task<> runCourse(std::shared_ptr<bool> alive);
    void setPhase(Phase phase);

    Phase m_phase = Phase::idle;
    bool m_isShown = true;
    bool m_isStarted = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace korvena
