#include "utils/device_info.h"

#include <QStringList>
#include <QSysInfo>

#ifndef KORVENA_VERSION
#define KORVENA_VERSION "0.0.0"
#endif
#ifndef KORVENA_BUILD_NUMBER
#define KORVENA_BUILD_NUMBER "1"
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
    QString version = parts.value(0);
    if (parts.size() > 1)
        version += QLatin1Char('.') + parts.at(1).section(QLatin1Char('-'), 0, 0);
    return (family + QLatin1Char(' ') + version).toStdString();
}

std::string appVersion()
{
    return std::string(KORVENA_VERSION) + "+" + KORVENA_BUILD_NUMBER;
}

} // namespace korvena::DeviceInfo
