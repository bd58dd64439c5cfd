#pragma once

// What the fuzz targets share: the splitting of one input into the pieces a peer might send it in,
// the application object some readers need, and a scratch folder for the readers of files.

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using namespace Qt::StringLiterals;

// Stops the run as a finding: a property that must hold for every input did not.
#define KORVENA_FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                             \
        if (!(condition)) {                                                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                      \
            std::abort();                                                                                            \
        }                                                                                                            \
    } while (false)

// The input cut into pieces of 1 to 64 bytes, their lengths drawn from a generator seeded by the
// input itself: the same input always comes in the same pieces, and the seed corpus stays plain
// real inputs with no control bytes in front.
inline std::vector<std::span<const std::uint8_t>> pieces(const std::uint8_t *data, std::size_t size)
{
    std::uint64_t state = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i)
        state = (state ^ data[i]) * 1099511628211ull;
    std::vector<std::span<const std::uint8_t>> out;
    std::size_t at = 0;
    while (at < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::size_t length = std::min<std::size_t>(size - at, 1 + state % 64);
        out.emplace_back(data + at, length);
        at += length;
    }
    return out;
}

inline std::string_view text(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// One application object for the process, for readers that use Qt's standard folders or files.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "korvena-fuzz";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A folder of the process's own, emptied for every input.
class Scratch
{
public:
    Scratch() : m_dir(folderRoot() + u"/korvena-fuzz-XXXXXX"_s) { KORVENA_FUZZ_CHECK(m_dir.isValid()); }

    [[nodiscard]] QString path() const { return m_dir.path(); }

    // Empties the folder and makes the given subfolders.
    void reset(std::initializer_list<const char *> folders = {})
    {
        QDir dir(m_dir.path());
        dir.removeRecursively();
        KORVENA_FUZZ_CHECK(QDir().mkpath(m_dir.path()));
        for (const char *folder : folders)
            KORVENA_FUZZ_CHECK(dir.mkpath(QString::fromLatin1(folder)));
    }

    // Writes a file below the folder and gives its path.
    QString write(const QString &name, QByteArrayView content) const
    {
        const QString file = m_dir.path() + u'/' + name;
        QFile out(file);
        KORVENA_FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        KORVENA_FUZZ_CHECK(out.write(content.data(), content.size()) == content.size());
        return file;
    }

private:
    // Memory when the machine has a shared-memory folder: millions of inputs write and sync files.
    static QString folderRoot()
    {
        const QFileInfo shm(u"/dev/shm"_s);
        return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    }

    QTemporaryDir m_dir;
};

} // namespace fuzz
