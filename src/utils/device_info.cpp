/*
 * Builds the strings that describe host and application from QSysInfo, the firmware entry in sysfs
 * and two macros set at build time. Nothing is cached; each call asks again, and the optional
 * values are empty when the source gives nothing.
 */
#include "utils/device_info.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>

#ifndef KORVENA_VERSION
// Used only when the build defines no version of its own.
#define KORVENA_VERSION "0.0.0"
#endif
#ifndef KORVENA_BUILD_NUMBER
#define KORVENA_BUILD_NUMBER "0"
#endif

namespace korvena::DeviceInfo {

std::string platform()
{
    return QSysInfo::kernelType().toLower().toStdString();
}

std::string osVersion()
{
    QString family = QSysInfo::kernelType();
    if (!family.isEmpty())
        family[0] = family[0].toUpper();
    const QStringList parts = QSysInfo::kernelVersion().split(QLatin1Char('.'));
    // Keeps two parts and drops a suffix on the second: "6.1.0-18-amd64" gives "6.1", and
    // "6.1-rc3" gives "6.1" as well.
    QString version = parts.value(0);
    if (parts.size() > 1)
        version += QLatin1Char('.') + parts.at(1).section(QLatin1Char('-'), 0, 0);
    return (family + QLatin1Char(' ') + version).toStdString();
}

std::string appVersion()
{
    return version() + "+" + buildNumber();
}

std::string version()
{
    return KORVENA_VERSION;
}

std::string buildNumber()
{
    return KORVENA_BUILD_NUMBER;
}

std::optional<std::string> model()
{
    QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
    // A machine without this entry, or one that forbids reading it, has no model; that is not an
    // error.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = QString::fromUtf8(file.readAll()).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name.toStdString();
}

std::optional<std::string> osDescription()
{
    const QString product = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelVersion();
    if (product.isEmpty() && kernel.isEmpty())
        return std::nullopt;
    QString text = product.isEmpty() ? QSysInfo::kernelType() : product;
    if (!kernel.isEmpty())
        text += QStringLiteral(" (Kernel ") + kernel + QLatin1Char(')');
    return text.toStdString();
}

std::optional<std::string> deviceIdentifier()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    if (id.isEmpty())
        return std::nullopt;
    return id.toStdString();
}

} // namespace korvena::DeviceInfo
