#pragma once

#include <QByteArray>
#include <QString>

namespace korvena {

// Writes the whole file so that it survives a crash or power loss right after the call returns:
// a temporary file in the same folder, written, fsync'ed, renamed over the target, and the folder
// fsync'ed. The target holds either its old content or all of the new one, never a part.
// Throws GeneralException naming the file and the system's error.
void writeFileDurably(const QString &path, const QByteArray &bytes);

} // namespace korvena
