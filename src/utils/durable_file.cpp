/*
 * Writes, moves and appends files so that the result outlasts a crash, and clears away temporary
 * files left by earlier runs. Both whole-file writers go through writeDurably: fill a temporary
 * file beside the target, sync it, rename it, sync the folder. That order matters, since a name
 * must not reach the disk before its content. Failures end in fail, which throws with the path and
 * the system's error text. The cleanup knows temporary files by the name pattern that writeDurably
 * gives them, so the two must change together.
 */
#include "utils/durable_file.h"

#include "models/exceptions/app_exception.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvena {

namespace {

// The error number is a parameter because a close or unlink before the call may change errno.
[[noreturn]] void fail(const std::string &what, const QString &path, int error)
{
    throw GeneralException(what + ": " + path.toStdString() + " (" + std::strerror(error) + ")");
}

// Taken while the program loads, before anything can write.
const QDateTime startedAt = QDateTime::currentDateTimeUtc();

} // namespace

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open folder", folder, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        fail("Cannot sync folder", folder, error);
}

bool isTemporaryFileName(const QString &name)
{
    // mkostemp replaces the six X of ".<name>.XXXXXX" with letters and digits.
    constexpr qsizetype suffix = 7;
    // The shortest match has nine characters, one of them for the name itself. In ".a.log.Xy12Zq"
    // the second dot tested is at 13 - 7 = 6.
    if (!name.startsWith(u'.') || name.size() <= suffix + 1 || name[name.size() - suffix] != u'.')
        return false;
    for (qsizetype i = name.size() - suffix + 1; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

QDateTime processStartTime()
{
    return startedAt;
}

bool isStrayTemporaryFile(const QFileInfo &file)
{
    return file.isFile() && isTemporaryFileName(file.fileName()) && file.lastModified() < startedAt;
}

int removeStrayTemporaryFiles(const QString &folder)
{
    int removed = 0;
    // Hidden is needed because these names start with a dot.
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isStrayTemporaryFile(file) && QFile::remove(file.filePath()))
            ++removed;
    }
    return removed;
}

namespace {

// The name is taken by a file of other bytes; a folder or an unreadable entry is a failed write
// like any other, which may pass once it is gone.
bool holdsOtherBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && file.readAll() != bytes;
}

// Renames without replacing; EEXIST when the target exists. link + unlink where the file system
// cannot rename that way.
int renameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors mean that the rename is not supported; EEXIST and the others go to the
    // caller in errno.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // link also fails with EEXIST on a taken name, so the caller sees the same answer either way.
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

void writeDurably(const QString &path, const QByteArray &bytes, unsigned permissions, bool replace)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // In the target's own folder, because rename works only within one file system.
    const QByteArray templatePath = QFile::encodeName(folder + QStringLiteral("/.") + target.fileName()
                                                      + QStringLiteral(".XXXXXX"));
    // mkostemp writes the chosen letters into this buffer, so it holds the real name from then on.
    std::string temporary(templatePath.constData(), static_cast<std::size_t>(templatePath.size()));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open file for writing", path, errno);

    // For failures while the descriptor is open: closes it, removes the temporary file and throws,
    // so it never returns.
    auto abandon = [&](const char *what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(what, path, error);
    };
    // mkostemp makes the file 0600; a stored file is as readable as any other file we write.
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0)
        abandon("Cannot write file", errno);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            abandon("Cannot write file", errno);
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        abandon("Cannot sync file", errno);
    // abandon does not fit here, as it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write file", path, error);
    }
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    if (!replace && renameNoReplace(temporary.c_str(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        if (error == EEXIST && holdsOtherBytes(path, bytes))
            throw NameTakenError("Refused to replace a file that holds another content: " + path.toStdString());
        // A folder under that name ends here as a plain failed write, not as a NameTakenError.
        if (error != EEXIST || !QFileInfo(path).isFile())
            fail("Cannot write file", path, error);
        return; // these very bytes are there already
    }
    if (replace && ::rename(temporary.c_str(), targetName.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot replace file", path, error);
    }
    // The rename itself lasts only once the folder is synced. If this throws, the target already
    // has its new content.
    syncFolder(folder);
}

} // namespace

void writeFileDurably(const QString &path, const QByteArray &bytes, unsigned permissions)
{
    writeDurably(path, bytes, permissions, true);
}

void writeNewFileDurably(const QString &path, const QByteArray &bytes, unsigned permissions)
{
    writeDurably(path, bytes, permissions, false);
}

void moveFileDurably(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail("Cannot move file", from, errno);
    const QString target = QFileInfo(to).absolutePath();
    // The file has already moved, so an exception from either sync does not mean that it is still
    // in its old place.
    syncFolder(target);
    const QString source = QFileInfo(from).absolutePath();
    if (source != target)
        syncFolder(source);
}

void appendLineDurably(const QString &path, const QByteArray &line)
{
    const QByteArray name = QFile::encodeName(path);
    // Asked before the open, which creates a missing file.
    const bool existed = QFileInfo::exists(path);
    // Reading is needed to look at the last line. O_APPEND puts each write at the current end, so
    // also after the file was shortened.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("Cannot open file for writing", path, errno);
    const QByteArray text = line + '\n';
    // A last line without its end was cut short by a crash: it goes, so that no part of a
    // line ever reads as a whole one.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    // Starts as a line end, so an empty file skips the repair.
    char last = '\n';
    if (end > 0 && ::pread(fd, &last, 1, end - 1) == 1 && last != '\n') {
        char chunk[256];
        // The length to keep, 0 while no line end is found. "ab\ncd" has its line end at index 2,
        // so keep becomes 3 and "cd" goes; a file with no line end is emptied.
        off_t keep = 0;
        for (off_t at = end; at > 0 && keep == 0;) {
            // Reads backwards in chunks: 600 bytes are read from 344, then from 88, then from 0.
            const off_t from = std::max<off_t>(0, at - static_cast<off_t>(sizeof chunk));
            const ssize_t got = ::pread(fd, chunk, static_cast<std::size_t>(at - from), from);
            if (got <= 0)
                break;
            for (ssize_t i = got - 1; i >= 0 && keep == 0; --i)
                if (chunk[i] == '\n')
                    keep = from + i + 1;
            at = from;
        }
        if (::ftruncate(fd, keep) != 0) {
            const int error = errno;
            ::close(fd);
            fail("Cannot write file", path, error);
        }
    }
    const char *data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            fail("Cannot write file", path, error);
        }
        data += written;
        left -= written;
    }
    // fdatasync covers the data and the new file size, which is what reading the line back needs.
    if (::fdatasync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail("Cannot sync file", path, error);
    }
    ::close(fd);
    // A new file also needs its folder entry on disk, or a crash could lose the name with the
    // line.
    if (!existed)
        syncFolder(QFileInfo(path).absolutePath());
}

} // namespace korvena
