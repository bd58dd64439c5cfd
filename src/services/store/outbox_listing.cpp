#include "services/store/outbox_listing.h"

#include "utils/logger.h"

#include <QDir>
#include <QDirIterator>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

constexpr qsizetype maxTextSize = qsizetype(std::numeric_limits<std::uint32_t>::max());

// What QDir::entryList(nameFilters, filters) lists, walked one entry at a time: entryList first
// builds a file record of every entry, some kilobytes each at peak.
QDirIterator packageFiles(const QString &outboxFolder)
{
    return QDirIterator(outboxFolder, {u"*.json"_s}, QDir::Files | QDir::Hidden);
}

} // namespace

OutboxListing OutboxListing::of(const QString &outboxFolder)
{
    OutboxListing listing;
    QDirIterator files = packageFiles(outboxFolder);
    while (files.hasNext()) {
        files.next();
        const QString name = files.fileName();
        // Far beyond any outbox; the rest waits for the next run rather than wrapping the offsets.
        if (maxTextSize - listing.m_text.size() < name.size()) {
            Logger::warning("[OutboxListing] more package names than one listing holds: the rest waits");
            break;
        }
        listing.m_spans.push_back({std::uint32_t(listing.m_text.size()), std::uint32_t(name.size())});
        listing.m_text.append(name);
    }
    listing.m_text.squeeze();
    listing.m_spans.shrink_to_fit();
    // As QDir::Name orders them: by UTF-16 code units, case-sensitively.
    std::sort(listing.m_spans.begin(), listing.m_spans.end(),
              [&listing](const Span &a, const Span &b) { return listing.view(a) < listing.view(b); });
    return listing;
}

qsizetype OutboxListing::countIn(const QString &outboxFolder)
{
    qsizetype count = 0;
    QDirIterator files = packageFiles(outboxFolder);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

QStringView OutboxListing::view(const Span &span) const
{
    return QStringView(m_text).mid(span.start, span.length);
}

QString OutboxListing::name(qsizetype at) const
{
    return view(m_spans.at(std::size_t(at))).toString();
}

QStringList OutboxListing::names(qsizetype from, qsizetype count) const
{
    QStringList result;
    const qsizetype end = std::min(size(), from + std::max<qsizetype>(count, 0));
    for (qsizetype at = std::max<qsizetype>(from, 0); at < end; ++at)
        result.push_back(name(at));
    return result;
}

} // namespace korvena
