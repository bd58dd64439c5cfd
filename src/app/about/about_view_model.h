#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// The About tab's data, read anew each time the tab is built: the card readers the system sees,
// the version and build number, and the host device (product name, operating system, machine id).
class AboutViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList readers READ readers NOTIFY readersChanged)
    Q_PROPERTY(bool isLoadingReaders READ isLoadingReaders NOTIFY readersChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)
    Q_PROPERTY(bool isLoadingDevice READ isLoadingDevice NOTIFY deviceChanged)
    Q_PROPERTY(QString model READ model NOTIFY deviceChanged)
    Q_PROPERTY(QString os READ os NOTIFY deviceChanged)
    Q_PROPERTY(QString serialNumber READ serialNumber NOTIFY deviceChanged)
    Q_PROPERTY(QString availableMemory READ availableMemory CONSTANT)

public:
    explicit AboutViewModel(QObject *parent = nullptr);

    [[nodiscard]] QStringList readers() const { return m_readers; }
    [[nodiscard]] bool isLoadingReaders() const { return m_isLoadingReaders; }
    [[nodiscard]] QString version() const;
    [[nodiscard]] QString buildNumber() const;
    [[nodiscard]] bool isLoadingDevice() const { return m_isLoadingDevice; }
    // "Unknown", "Unknown" and "N/A" when the platform does not say.
    [[nodiscard]] QString model() const;
    [[nodiscard]] QString os() const;
    [[nodiscard]] QString serialNumber() const;
    [[nodiscard]] static QString availableMemory() { return QStringLiteral("N/A"); }

    // Started when the screen is built; a second call while one runs does nothing.
    Q_INVOKABLE void loadReaders();
    Q_INVOKABLE void loadDeviceInfo();
    // Width and height of the window in physical pixels, cut to whole numbers: "1920 x 1080".
    Q_INVOKABLE static QString screenResolution(double width, double height, double pixelRatio);

Q_SIGNALS:
    void readersChanged();
    void deviceChanged();

private:
    QStringList m_readers;
    bool m_isLoadingReaders = false;
    bool m_isLoadingDevice = true;
    QString m_model;
    QString m_os;
    QString m_serialNumber;
};

} // namespace korvena
