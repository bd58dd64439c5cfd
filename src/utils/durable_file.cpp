#include "utils/durable_file.h"

#include "models/exceptions/app_exception.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvena {

namespace {

[[noreturn]] void fail(const std::string &what, const QString &path, int error)
{
    throw GeneralException(what + ": " + path.toStdString() + " (" + std::strerror(error) + ")");
}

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

} // namespace

void writeFileDurably(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QByteArray templatePath = QFile::encodeName(folder + QStringLiteral("/.") + target.fileName()
                                                      + QStringLiteral(".XXXXXX"));
    std::string temporary(templatePath.constData(), static_cast<std::size_t>(templatePath.size()));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open file for writing", path, errno);

    auto abandon = [&](const char *what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(what, path, error);
    };
    // mkostemp makes the file 0600; a stored file is as readable as any other file we write.
    if (::fchmod(fd, 0644) != 0)
        abandon("Cannot write file", errno);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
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
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write file", path, error);
    }
    if (::rename(temporary.c_str(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot replace file", path, error);
    }
    syncFolder(folder);
}

} // namespace korvena
