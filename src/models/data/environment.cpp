#include "models/data/environment.h"

#include <QFileInfo>

namespace korvena {

namespace {
bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}
} // namespace

bool Environment::isValid() const
{
    return !uid.empty() && isFolder(hostFolder) && isFolder(uidFolder) && !verificationUrl.empty()
           && !taxConfig.taxRateGroups.empty() && !deviceSerialNumber.empty() && secureElement.pin.has_value();
}

} // namespace korvena
