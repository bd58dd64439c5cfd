#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvena {

// What card starts have already checked of a card's stored invoices, so that a start reads only
// the stored invoices that are new or changed since. One line per file of "response":
// name, size, modification time in nanoseconds and total counter ("-" for a file that does not
// read as an invoice), separated by tabs; a later line of a name replaces an earlier one. Lines
// are appended whole and synced; a line a crash cut short is never read. Blocking, for worker
// threads.
class StoredInvoiceCheckpoint
{
public:
    static constexpr const char *fileName = "stored_invoices.checkpoint";

    struct Entry
    {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::optional<std::int64_t> totalCounter; // none: damaged
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    using Entries = std::unordered_map<std::string, Entry>;

    // <uidFolder>/stored_invoices.checkpoint
    [[nodiscard]] static QString pathIn(const QString &uidFolder);
    // The entries, later lines first; none for a missing or unreadable file. lines gets the number
    // of whole lines read.
    [[nodiscard]] static Entries read(const QString &uidFolder, std::size_t *lines = nullptr);
    // Throws GeneralException when the lines could not be written.
    static void append(const QString &uidFolder, const std::vector<std::pair<std::string, Entry>> &entries);
    // The file replaced by these entries alone. Throws GeneralException.
    static void rewrite(const QString &uidFolder, const Entries &entries);
};

} // namespace korvena
