#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvena {

// "Restart services" for the maintenance menu: runs the restart and reports its phases.
class ServiceRestartModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged)

public:
    explicit ServiceRestartModel(QObject *parent = nullptr);
    ~ServiceRestartModel() override;

    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    [[nodiscard]] QString progressText() const { return m_progressText; }

    Q_INVOKABLE void restart();

Q_SIGNALS:
    void isRunningChanged();
    void progressTextChanged();
    // errorText is "" on success, else the error's text as the coordinator hands it out
    // ("Failed to restart services: " + failure).
    void finished(bool success, const QString &errorText);

private:
    QCoro::Task<> run(std::shared_ptr<bool> alive);
    void setRunning(bool running);
    void setProgressText(const QString &text);

    bool m_isRunning = false;
    QString m_progressText;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace korvena
