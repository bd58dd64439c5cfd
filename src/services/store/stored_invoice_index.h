#pragma once

#include "services/store/stored_invoice_checkpoint.h"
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
#include <vector>

namespace korvena {

// Where each invoice of a card's "response" folder is and which one the card signed last, so that
// neither lookup lists the folder: it is listed once, off the event loop, and every stored invoice
// written after that is recorded as it lands. The last is the one with the highest total counter
// that reads whole; file times lie after the clock was set back. A listing reads only the files
// the card folder's checkpoint does not vouch for; files put there by hand are seen at the next
// listing (the next card start). One per process; any thread may record a write.
class StoredInvoiceIndex
{
public:
    static StoredInvoiceIndex &instance();

    // Stored files bigger than this are not read: no invoice comes near it.
    static constexpr std::int64_t maxInvoiceBytes = std::int64_t(64) << 20;

    // A stored file the checkpoint did not vouch for, as the listing read it.
    struct Unchecked
    {
        std::string name;
        StoredInvoiceCheckpoint::Entry entry; // totalCounter none: it does not read as an invoice
        std::string invoiceNumber;
        std::string failure; // why it does not read
    };

    // Completes once the folder is indexed. Fails with "Directory not found: " and the path when
    // it does not exist; the next call lists it again.
    // With fresh, a listing under way (a refresh) is waited for too.
    [[nodiscard]] QCoro::Task<> ensureIndexed(QString folder, bool fresh = false);
    // The file with the highest total counter not passed over, or none. Needs ensureIndexed; none
    // while a new listing is due (ensureIndexed again).
    [[nodiscard]] std::optional<QString> last(const QString &folder) const;
    // The file named id + ".json" in any letter case, or none. Needs ensureIndexed.
    [[nodiscard]] std::optional<QString> find(const QString &folder, const std::string &id) const;
    // What the listing read beyond the checkpoint, handed out once.
    [[nodiscard]] std::vector<Unchecked> takeUnchecked(const QString &folder);

    // The stored invoice at path has just been written whole.
    void recordWritten(const QString &path, std::int64_t totalCounter);
    // The file at path is no longer a candidate for the last (gone, or it does not read whole).
    void passOver(const QString &path);
    // Listed again at the next ensureIndexed.
    void forget(const QString &folder);
    // Listed again now, off the event loop; the lookups answer from the listing they have until
    // the new one is there (a card start sees files put there by hand).
    void refresh(const QString &folder);

    // Blocking: what a listing of the folder reads beyond the checkpoint, for a caller without
    // the index.
    [[nodiscard]] static std::vector<Unchecked> uncheckedIn(const std::string &folder) { return list(folder).unchecked; }
    // Blocking: reads the stored file as an invoice's total counter and number. Throws for a file
    // that does not read whole.
    static std::pair<std::int64_t, std::string> readCounter(const std::string &path, std::int64_t size);

private:
    // How many of the highest counters are kept; when all of them are passed over, the folder is
    // listed again (the checkpoint then names the damaged ones).
    static constexpr std::size_t keptCandidates = 64;

    struct Candidate
    {
        std::int64_t modified = 0;
        std::string name;
    };
    // Most names are their id in capitals ("ID.json", as korvena draws them): of those only a
    // hash is kept, so that the index stays small beside a folder of many thousand invoices.
    struct Listing
    {
        std::unordered_set<std::size_t> capitalNames;              // hashes of "ID.JSON"
        std::unordered_map<std::string, std::string> byUpperName; // the others: "ID.JSON" -> "Id.json"
        std::map<std::int64_t, Candidate> highest;                 // total counter -> file
        bool moreThanKept = false;                                 // candidates were dropped for room
        std::vector<Unchecked> unchecked;
    };
    struct Written
    {
        std::string name;
        std::int64_t totalCounter = 0;
        Candidate candidate;
    };
    struct Folder
    {
        std::uint64_t generation = 0;
        bool indexed = false;
        Listing listing;
        std::vector<Written> writtenWhileListed; // newer than anything the listing sees
        std::optional<LoopHandoff<OffLoopOutcome<void>>> listed; // while it is being listed
    };

    static Listing list(const std::string &folder);
    static void addName(Listing &listing, const std::string &name);
    static void addCandidate(Listing &listing, std::int64_t totalCounter, Candidate candidate);
    // Lists on the thread pool and merges the listing unless the folder was forgotten meanwhile.
    LoopHandoff<OffLoopOutcome<void>> startListing(const std::string &folder, std::uint64_t generation);

    mutable std::mutex m_mutex;
    std::map<std::string, Folder> m_folders;
    std::uint64_t m_generations = 0;
};

} // namespace korvena
