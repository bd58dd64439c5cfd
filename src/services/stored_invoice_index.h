#pragma once

#include "utils/off_loop.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace korvena {

// Where each invoice of a card's "response" folder is and which one was stored last, so that
// neither lookup lists the folder: it is listed once, off the event loop, and every stored
// invoice written after that is recorded as it lands. Files put there by hand are seen at the
// next listing (the next card start). One per process; any thread may record a write.
class StoredInvoiceIndex
{
public:
    static StoredInvoiceIndex &instance();

    // Completes once the folder is indexed. Fails with "Directory not found: " and the path when
    // it does not exist; the next call lists it again.
    [[nodiscard]] QCoro::Task<> ensureIndexed(QString folder);
    // The file with the latest modification time, or none. Needs ensureIndexed.
    [[nodiscard]] std::optional<QString> newest(const QString &folder) const;
    // The file named id + ".json" in any letter case, or none. Needs ensureIndexed.
    [[nodiscard]] std::optional<QString> find(const QString &folder, const std::string &id) const;

    // The stored invoice at path has just been written whole.
    void recordWritten(const QString &path);
    // Listed again at the next ensureIndexed.
    void forget(const QString &folder);

private:
    struct Newest
    {
        std::int64_t modified = 0; // nanoseconds of the file's modification time
        std::string name;
    };
    // Most names are their id in capitals ("ID.json", as korvena draws them): of those only a
    // hash is kept, so that the index stays small beside a folder of many thousand invoices.
    struct Listing
    {
        std::unordered_set<std::size_t> capitalNames;              // hashes of "ID.JSON"
        std::unordered_map<std::string, std::string> byUpperName; // the others: "ID.JSON" -> "Id.json"
        std::optional<Newest> newest;
    };
    struct Folder
    {
        std::uint64_t generation = 0;
        bool indexed = false;
        Listing listing;
        std::optional<LoopHandoff<OffLoopOutcome<void>>> listed; // while it is being listed
    };

    static Listing list(const std::string &folder);
    static void add(Listing &listing, const std::string &name, std::int64_t modified);
    // Lists on the thread pool and merges the listing unless the folder was forgotten meanwhile.
    LoopHandoff<OffLoopOutcome<void>> startListing(const std::string &folder, std::uint64_t generation);

    mutable std::mutex m_mutex;
    std::map<std::string, Folder> m_folders;
    std::uint64_t m_generations = 0;
};

} // namespace korvena
