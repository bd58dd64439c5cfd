#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace korvena {

// A small file's text, read again only when the file has changed since the last read: another
// file under the name (a write through a renamed temporary file), another size, modification or
// status-change time. Files read on every request cost a stat instead of an open, a read and a
// decode.
class CachedFile
{
public:
    // The file's text; throws GeneralException "Cannot open file: ..." when it cannot be read.
    const QString &text(const QString &path);
    // Changes whenever the text is read again, so a value parsed from it can be kept beside it.
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    void clear();

private:
    struct Signature
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0; // nanoseconds
        std::int64_t changed = 0;  // nanoseconds
        friend bool operator==(const Signature &, const Signature &) = default;
    };
    [[nodiscard]] static std::optional<Signature> signatureOf(const QString &path);

    QString m_path;
    std::optional<Signature> m_signature;
    QString m_text;
    std::uint64_t m_generation = 0;
};

} // namespace korvena
