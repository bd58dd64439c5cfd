#pragma once

#include "models/exceptions/app_exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QString>

namespace korvena {

// A file name already taken by another content.
class NameTakenError : public GeneralException
{
public:
    using GeneralException::GeneralException;
};

// Writes the whole file so that it survives a crash or power loss right after the call returns:
// a temporary file in the same folder, written, fsync'ed, renamed over the target, and the folder
// fsync'ed. The target holds either its old content or all of the new one, never a part.
// Throws GeneralException naming the file and the system's error. The file gets the permission
// bits given before any content goes in.
void writeFileDurably(const QString &path, const QByteArray &bytes, unsigned permissions = 0644);
// The same for a file that must never take the place of another content: a name that already
// holds these very bytes is left as it is, a name taken by other bytes is refused (NameTakenError)
// and keeps its file. The check and the rename are one step, so two writers cannot both win.
void writeNewFileDurably(const QString &path, const QByteArray &bytes, unsigned permissions = 0644);

// Moves a file into another folder of the same file system by one rename, then syncs both folders,
// so that a crash leaves it in exactly one of them. A file of that name in the target is replaced.
// Throws GeneralException naming the file and the system's error.
void moveFileDurably(const QString &from, const QString &to);
// Appends one line (without its end) and syncs it. A last line that a crash cut short is removed
// first, so that no part of a line ever reads as a whole one.
void appendLineDurably(const QString &path, const QByteArray &line);

// Syncs the folder's entries (a file made or renamed in it). Throws GeneralException.
void syncFolder(const QString &folder);

// The name of a temporary file of writeFileDurably (".<name>.XXXXXX"), written now or left behind.
[[nodiscard]] bool isTemporaryFileName(const QString &name);
// A temporary file of writeFileDurably that an earlier run left behind when it died mid-write
// (".<name>.XXXXXX", older than this process). A live write of this process is never one.
[[nodiscard]] bool isStrayTemporaryFile(const QFileInfo &file);
// Removes those files directly in the folder; returns how many went. Never fails.
int removeStrayTemporaryFiles(const QString &folder);
// When this process started, to tell files of earlier runs from its own.
[[nodiscard]] QDateTime processStartTime();

} // namespace korvena
