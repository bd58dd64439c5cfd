/*
 * Tells whether a card's environment is ready for use, with the checks on memory kept apart from
 * those that touch the disk.
 */
#include "models/data/environment.h"

#include <QFileInfo>

namespace korvena {

namespace {
bool isFolder(const QString &path)
{
    // An unset path is refused before the disk is asked; a plain file does not count.
    return !path.isEmpty() && QFileInfo(path).isDir();
}
} // namespace

bool Environment::isComplete() const
{
    return !uid.empty() && !verificationUrl.empty() && !taxConfig.taxRateGroups.empty() && !deviceSerialNumber.empty()
           && secureElement.pin.has_value();
}

bool Environment::hasFolders() const
{
    return isFolder(hostFolder) && isFolder(uidFolder);
}

} // namespace korvena
