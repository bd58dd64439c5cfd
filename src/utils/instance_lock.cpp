/*
 * Takes an exclusive flock on a file in the given folder and records whether this process or
 * another holds it. The constructor does the work: it opens the file, tries the lock, then writes
 * its own pid or reads the holder's. m_fd stays open while the lock is held, because closing it
 * lets the lock go.
 */
#include "utils/instance_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

QString systemError(const QString &what, const QString &path)
{
    return what + u' ' + path + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
}

// Gives 0 for an empty, unreadable or non-numeric file; "4711\n" gives 4711.
qint64 readPid(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    return QByteArray(text, static_cast<qsizetype>(n)).trimmed().toLongLong();
}

} // namespace

InstanceLock::InstanceLock(const QString &folder)
{
    if (!QDir().mkpath(folder)) {
        m_error = u"cannot create the folder "_s + folder;
        return;
    }
    const QString path = QDir(folder).filePath(u"korvena.lock"_s);
    // Close-on-exec: a program korvena starts must never hold the lock after korvena has ended.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = systemError(u"cannot open"_s, path);
        return;
    }
    // A signal may interrupt flock, so EINTR is retried.
    int locked = 0;
    do
        locked = ::flock(m_fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        m_state = State::held;
        const std::string pid = std::to_string(::getpid()) + '\n';
        // Emptied first: "42\n" written over "12345\n" would leave "42\n45\n". A failure here sets
        // the error, but the lock stays held.
        if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
            m_error = systemError(u"cannot write the pid into"_s, path);
        return;
    }
    if (errno != EWOULDBLOCK) {
        m_error = systemError(u"cannot lock"_s, path);
        return;
    }
    m_state = State::heldByAnother;
    // The holder writes its pid a moment after it took the lock.
    for (int tries = 0; tries < 50 && m_holder == 0; ++tries) {
        // Fifty tries 20 ms apart wait about a second in total.
        m_holder = readPid(m_fd);
        if (m_holder == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(m_fd);
    m_fd = -1;
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace korvena
