#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace korvena {

// The names of the package files waiting in one "outbox" folder, in name order, packed into one
// buffer: a month offline lists in some 70 bytes a package, not a string and a file record each.
// The folder is walked one entry at a time, so listing it costs no more than the names.
class OutboxListing
{
public:
    OutboxListing() = default;

    // The files of that folder whose names end in ".json" (hidden ones too); empty when the
    // folder does not exist.
    [[nodiscard]] static OutboxListing of(const QString &outboxFolder);
    // How many such files that folder holds, counted without keeping their names.
    [[nodiscard]] static qsizetype countIn(const QString &outboxFolder);

    [[nodiscard]] qsizetype size() const { return qsizetype(m_spans.size()); }
    [[nodiscard]] bool isEmpty() const { return m_spans.empty(); }
    [[nodiscard]] QString name(qsizetype at) const;
    // The names from that place on, at most count of them.
    [[nodiscard]] QStringList names(qsizetype from, qsizetype count) const;

private:
    struct Span
    {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    [[nodiscard]] QStringView view(const Span &span) const;

    QString m_text;               // the names one after another
    std::vector<Span> m_spans;    // in name order
};

} // namespace korvena
