/*
 * Keeps one file's decoded text and compares a stat signature on each request to decide whether to
 * read again. A request for another path replaces the entry.
 */
#include "utils/cached_file.h"

#include "models/exceptions/app_exception.h"

#include <QFile>

#include <sys/stat.h>

namespace korvena {

std::optional<CachedFile::Signature> CachedFile::signatureOf(const QString &path)
{
    struct stat info{};
    // Without a signature nothing matches, so text() goes on to open the file and reports a
    // failure there.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    constexpr std::int64_t nano = 1'000'000'000;
    return Signature{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size),
                     std::int64_t(info.st_mtim.tv_sec) * nano + info.st_mtim.tv_nsec,
                     std::int64_t(info.st_ctim.tv_sec) * nano + info.st_ctim.tv_nsec};
}

const QString &CachedFile::text(const QString &path)
{
    // Taken before the read: a change during the read makes the next call read again.
    const std::optional<Signature> signature = signatureOf(path);
    if (signature && m_signature && path == m_path && *signature == *m_signature)
        return m_text;
    // Cleared before the open, so a failed read leaves no old text behind and still moves the
    // generation on.
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot open file: " + path.toStdString() + " (" + file.errorString().toStdString() + ")");
    m_text = QString::fromUtf8(file.readAll());
    m_path = path;
    m_signature = signature;
    // Refers to the member, so the next re-read or clear() changes what the caller holds.
    return m_text;
}

void CachedFile::clear()
{
    m_path.clear();
    m_signature.reset();
    m_text.clear();
    ++m_generation;
}

} // namespace korvena
