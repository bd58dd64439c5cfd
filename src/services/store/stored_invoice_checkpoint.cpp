/*
 * Keeps a text file per card folder with the size, modified time and optional total counter
 * recorded under each name. append only adds lines, so a name may occur several times and read
 * lets the last one win; rewrite replaces the file with the entries given. No lock is taken here.
 */
#include "services/store/stored_invoice_checkpoint.h"

#include "utils/durable_file.h"

#include <QFile>

#include <charconv>
#include <string_view>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// The whole text must be one number: "12x" stops at the x and is refused, as are an empty text and
// a value too large for 64 bits.
std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "name\tsize\tmodified\tcounter"; false for a line of another shape.
bool parseLine(std::string_view line, std::string &name, StoredInvoiceCheckpoint::Entry &entry)
{
    std::string_view fields[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t tab = line.find('\t');
        // The first three fields must end in a tab and the fourth must not: "a\t5\t7" fails at i =
        // 2, a line with a fifth field at i = 3.
        if ((i < 3) == (tab == std::string_view::npos))
            return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(i < 3 ? tab + 1 : line.size());
    }
    const std::optional<std::int64_t> size = number(fields[1]);
    const std::optional<std::int64_t> modified = number(fields[2]);
    if (fields[0].empty() || !size || !modified)
        return false;
    entry.size = *size;
    entry.modified = *modified;
    if (fields[3] == "-") {
        entry.totalCounter.reset();
    } else {
        // On failure the entry is already partly filled, so callers must not use it after false.
        entry.totalCounter = number(fields[3]);
        if (!entry.totalCounter)
            return false;
    }
    name.assign(fields[0]);
    return true;
}

// Puts the line end between lines, not after the last: append passes the text on like that,
// rewrite adds the end itself. A name must be non-empty and hold no tab or line end, or parseLine
// cannot read it back.
void addLine(QByteArray &text, const std::string &name, const StoredInvoiceCheckpoint::Entry &entry)
{
    if (!text.isEmpty())
        text += '\n';
    text += QByteArray::fromStdString(name) + '\t' + QByteArray::number(qint64(entry.size)) + '\t'
            + QByteArray::number(qint64(entry.modified)) + '\t'
            + (entry.totalCounter ? QByteArray::number(qint64(*entry.totalCounter)) : QByteArray("-"));
}

} // namespace

QString StoredInvoiceCheckpoint::pathIn(const QString &uidFolder)
{
    return uidFolder + u"/"_s + QString::fromLatin1(fileName);
}

// A file that cannot be opened reads as no entries and a count of 0.
StoredInvoiceCheckpoint::Entries StoredInvoiceCheckpoint::read(const QString &uidFolder, std::size_t *lines)
{
    Entries entries;
    std::size_t count = 0;
    QFile file(pathIn(uidFolder));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        std::string_view rest(text.constData(), std::size_t(text.size()));
        std::string name;
        // Whole lines only: the last one without its end may have been cut short.
        for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            Entry entry;
            if (parseLine(rest.substr(0, end), name, entry)) {
                entries.insert_or_assign(name, entry);
                // Counts lines, not names: three good lines for two names give 3 here and two
                // entries.
                ++count;
            }
            rest.remove_prefix(end + 1);
        }
    }
    if (lines)
        *lines = count;
    return entries;
}

void StoredInvoiceCheckpoint::append(const QString &uidFolder, const std::vector<std::pair<std::string, Entry>> &entries)
{
    if (entries.empty())
        return;
    QByteArray text;
    for (const auto &[name, entry] : entries)
        addLine(text, name, entry);
    appendLineDurably(pathIn(uidFolder), text);
}

void StoredInvoiceCheckpoint::rewrite(const QString &uidFolder, const Entries &entries)
{
    QByteArray text;
    for (const auto &[name, entry] : entries)
        addLine(text, name, entry);
    // Without this end, read would drop the last entry.
    if (!text.isEmpty())
        text += '\n';
    writeFileDurably(pathIn(uidFolder), text);
}

} // namespace korvena
