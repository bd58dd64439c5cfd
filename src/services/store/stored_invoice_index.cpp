/*
 * Answers two questions about a folder of stored invoices from memory: which file has a given id,
 * and which has the highest total counter. ensureIndexed or refresh starts a scan on the thread
 * pool; it fills a Listing without the lock, then takes m_mutex to merge it into the folder's
 * state. recordWritten and passOver adjust that state between scans, while last and find read it,
 * so ensureIndexed has to complete first. A generation number ties each scan to the state it was
 * started for, so a result arriving after forget is dropped.
 */
#include "services/store/stored_invoice_index.h"

#include "models/exceptions/app_exception.h"
#include "models/taxcore/invoice.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace korvena {

namespace {

// "/c/response/" and "/c/./response" both become "/c/response", which is also what parent_path
// yields for a cleaned file path in recordWritten and passOver. Lookups and writes meet in one map
// entry only because of this.
std::string key(const QString &folder)
{
    return QDir::cleanPath(folder).toStdString();
}

// Counts from the file clock's own epoch, so the number serves for comparing, not as a date. On
// failure it means nothing; callers test error before using it.
std::int64_t modifiedNanoseconds(const std::filesystem::path &path, std::error_code &error)
{
    return std::filesystem::last_write_time(path, error).time_since_epoch().count();
}

// The length test also guarantees addName a stem of at least one character when it cuts off the
// five of ".json".
bool isStoredInvoiceName(const std::string &name)
{
    // Temporary files of a write are hidden and never end in ".json". A name with a control
    // character is none korvena wrote, and would not fit a line of the checkpoint.
    if (name.size() <= 5 || name.front() == '.' || !name.ends_with(".json"))
        return false;
    for (const char c : name) {
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed and
        // would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

} // namespace

StoredInvoiceIndex &StoredInvoiceIndex::instance()
{
    static StoredInvoiceIndex index;
    return index;
}

std::pair<std::int64_t, std::string> StoredInvoiceIndex::readCounter(const std::string &path, std::int64_t size)
{
    // Tested before opening, so that an oversized file is not loaded into memory. A size of
    // exactly maxInvoiceBytes still passes.
    if (size > maxInvoiceBytes)
        throw FormatException("Stored invoice too large", std::to_string(size) + " bytes");
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot open file: " + path + " (" + file.errorString().toStdString() + ")");
    const QByteArray text = file.readAll();
    const Invoice invoice = Invoice::fromJson(parseJson(std::string_view(text.constData(), std::size_t(text.size()))));
    return {invoice.result.totalCounter, invoice.result.invoiceNumber};
}

void StoredInvoiceIndex::addName(Listing &listing, const std::string &name)
{
    // "AB12.json" gives "AB12.JSON" with an unchanged stem, so its hash is enough: the path can be
    // rebuilt from the id. "Ab12.json" gives the same key but has to keep its real spelling in
    // byUpperName.
    std::string upper = toUpper(name);
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
    if (std::string_view(upper).substr(0, stem.size()) == stem) {
        listing.capitalNames.insert(std::hash<std::string>{}(upper));
    } else {
        auto [it, inserted] = listing.byUpperName.try_emplace(std::move(upper), name);
        // Names that differ in case only: the first in name order answers, as a sorted listing
        // would (a name in capitals comes before all the others).
        if (!inserted && name < it->second)
            it->second = name;
    }
}

void StoredInvoiceIndex::addCandidate(Listing &listing, std::int64_t totalCounter, Candidate candidate)
{
    // try_emplace is given a copy, so candidate is still whole for the move below when the counter
    // is already taken.
    auto [it, inserted] = listing.highest.try_emplace(totalCounter, candidate);
    // One counter in two files (a copy by hand): the later written answers.
    if (!inserted && candidate.modified >= it->second.modified)
        it->second = std::move(candidate);
    if (listing.highest.size() > keptCandidates) {
        // The map is sorted by counter, so begin() is the lowest. With 1 to 64 kept, adding 65
        // drops 1; a newcomer lower than all those kept is itself dropped. passOver needs
        // moreThanKept to tell an exhausted folder from one with more files to offer.
        listing.highest.erase(listing.highest.begin());
        listing.moreThanKept = true;
    }
}

StoredInvoiceIndex::Listing StoredInvoiceIndex::list(const std::string &folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw GeneralException("Directory not found: " + folder);
    // The checkpoint lies in the card folder, one level above the listed folder.
    const QString uidFolder = QString::fromStdString(std::filesystem::path(folder).parent_path().string());
    std::size_t checkpointLines = 0;
    StoredInvoiceCheckpoint::Entries checked = StoredInvoiceCheckpoint::read(uidFolder, &checkpointLines);
    StoredInvoiceCheckpoint::Entries stillThere;
    Listing listing;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        if (!isStoredInvoiceName(name) || !entry.is_regular_file(ignored))
            continue;
        StoredInvoiceCheckpoint::Entry seen;
        seen.size = std::int64_t(entry.file_size(ignored));
        seen.modified = modifiedNanoseconds(entry.path(), ignored);
        if (ignored)
            continue;
        // Entered before the file is read, so find also knows files that turn out damaged; those
        // just do not become candidates for last.
        addName(listing, name);
        const auto known = checked.find(name);
        // Same size and same modification time: the earlier result is taken over without opening
        // the file, also when that result was "damaged".
        if (known != checked.end() && known->second.size == seen.size && known->second.modified == seen.modified) {
            if (known->second.totalCounter)
                addCandidate(listing, *known->second.totalCounter, {seen.modified, name});
            // extract invalidates known, so the counter has to be used before this. Entries left
            // behind in checked belong to files that are gone or changed.
            stillThere.insert(checked.extract(known));
            continue;
        }
        // New or changed since the checkpoint: read once here.
        Unchecked unchecked{name, seen, {}, {}};
        // One unreadable file must not fail the whole listing: it is kept in unchecked with its
        // reason and without a counter.
        try {
            const auto [counter, number] = readCounter(entry.path().string(), seen.size);
            unchecked.entry.totalCounter = counter;
            unchecked.invoiceNumber = number;
            addCandidate(listing, counter, {seen.modified, name});
        } catch (const std::exception &e) {
            unchecked.entry.totalCounter.reset();
            unchecked.failure = exceptionText(e);
        }
        listing.unchecked.push_back(std::move(unchecked));
    }
    // Set when the folder could not be opened, in which case the loop ran zero times. Without this
    // test that would pass for an empty folder.
    if (error)
        throw GeneralException("Cannot list " + folder + ": " + error.message());
    // Lines of files replaced or gone pile up over the years: the checkpoint is written anew then.
    if (checkpointLines > 2 * stillThere.size() + 1000) {
        // With 5000 entries still valid, this starts at 11001 lines; the fixed 1000 spares small
        // folders frequent rewrites. A failure is only logged, because the listing itself does not
        // depend on the rewrite.
        try {
            StoredInvoiceCheckpoint::rewrite(uidFolder, stillThere);
        } catch (const std::exception &e) {
            Logger::warning("[StoredInvoiceIndex] " + exceptionText(e));
        }
    }
    return listing;
}

LoopHandoff<OffLoopOutcome<void>> StoredInvoiceIndex::startListing(const std::string &folder, std::uint64_t generation)
{
    // Callers hold m_mutex while they start this. The job locks it too before merging, so it
    // cannot finish before the caller has stored the generation and the handoff.
    return startOffLoop(
        [this, folder, generation] {
            std::exception_ptr failure;
            Listing listing;
            try {
                // Runs without the lock, so lookups and recorded writes go on during a long scan.
                listing = list(folder);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(m_mutex);
            const auto it = m_folders.find(folder);
            // The folder was forgotten, or forgotten and listed anew under a higher number. The
            // result is dropped, but a failure still reaches those waiting for this scan.
            if (it == m_folders.end() || it->second.generation != generation) {
                if (failure)
                    std::rethrow_exception(failure);
                return;
            }
            Folder &state = it->second;
            if (failure) {
                // Removing the entry makes the next ensureIndexed start over. After a failed
                // refresh this also gives up the listing that was answering until then.
                m_folders.erase(it);
                std::rethrow_exception(failure);
            }
            // Writes recorded while the listing ran are newer than anything it saw.
            for (Written &written : state.writtenWhileListed) {
                // recordWritten put these into the listing about to be replaced. Adding one the
                // scan also saw does no harm: the name is entered once and the equal counter is
                // overwritten.
                addName(listing, written.name);
                addCandidate(listing, written.totalCounter, std::move(written.candidate));
            }
            state.writtenWhileListed.clear();
            // What an earlier listing read beyond the checkpoint and nobody took yet stays due.
            if (!state.listing.unchecked.empty()) {
                // For a name in both, the new reading wins. Old A and B with new B and C leave B,
                // C and the old A.
                std::unordered_set<std::string> listedAgain;
                for (const Unchecked &unchecked : listing.unchecked)
                    listedAgain.insert(unchecked.name);
                for (Unchecked &unchecked : state.listing.unchecked) {
                    if (!listedAgain.contains(unchecked.name))
                        listing.unchecked.push_back(std::move(unchecked));
                }
            }
            state.listing = std::move(listing);
            state.indexed = true;
            state.listed.reset();
        },
        backgroundPool());
}

// folder is taken by value because the coroutine outlives the call that starts it. The loop looks
// again after each wait, since the awaited scan may have been dropped by forget.
QCoro::Task<> StoredInvoiceIndex::ensureIndexed(QString folder, bool fresh)
{
    const std::string name = key(folder);
    while (true) {
        LoopHandoff<OffLoopOutcome<void>> listed;
        {
            const std::lock_guard lock(m_mutex);
            Folder &state = m_folders[name];
            // fresh does not start a scan of an indexed folder; it only waits for one already
            // under way.
            if (state.indexed && (!fresh || !state.listed))
                co_return;
            if (!state.listed) {
                state.generation = ++m_generations;
                state.listed = startListing(name, state.generation);
            }
            // Copied out so that the lock is released before co_await; the job needs that lock to
            // finish. Several callers share one scan this way.
            listed = *state.listed;
        }
        const OffLoopOutcome<void> outcome = co_await listed;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    }
}

std::optional<QString> StoredInvoiceIndex::last(const QString &folder) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(key(folder));
    // During a first listing, highest may already hold recorded writes that are not the highest of
    // the folder, hence the test of indexed.
    if (it == m_folders.end() || !it->second.indexed || it->second.listing.highest.empty())
        return std::nullopt;
    return QString::fromStdString(it->first + "/" + it->second.listing.highest.rbegin()->second.name);
}

std::optional<QString> StoredInvoiceIndex::find(const QString &folder, const std::string &id) const
{
    const std::string upperId = toUpper(id);
    const std::string upper = upperId + ".JSON";
    std::optional<std::string> capitalPath;
    std::optional<std::string> otherPath;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_folders.find(key(folder));
        if (it == m_folders.end())
            return std::nullopt;
        const Listing &listing = it->second.listing;
        // Id "ab12" is looked up as the hash of "AB12.JSON", and the path is rebuilt as
        // "AB12.json".
        if (listing.capitalNames.contains(std::hash<std::string>{}(upper)))
            capitalPath = it->first + "/" + upperId + ".json";
        if (const auto file = listing.byUpperName.find(upper); file != listing.byUpperName.end())
            otherPath = it->first + "/" + file->second;
    }
    // A hash names a file only while the file is there: another name may share it.
    std::error_code error;
    // Done after the lock is released, so that a slow disk does not hold up other threads.
    if (capitalPath && std::filesystem::is_regular_file(*capitalPath, error))
        return QString::fromStdString(*capitalPath);
    if (otherPath)
        return QString::fromStdString(*otherPath);
    return std::nullopt;
}

std::vector<StoredInvoiceIndex::Unchecked> StoredInvoiceIndex::takeUnchecked(const QString &folder)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(key(folder));
    if (it == m_folders.end())
        return {};
    // Emptied under the lock, so two callers cannot both receive the same entries.
    return std::exchange(it->second.listing.unchecked, {});
}

void StoredInvoiceIndex::recordWritten(const QString &path, std::int64_t totalCounter)
{
    const std::filesystem::path file = QDir::cleanPath(path).toStdString();
    const std::string name = file.filename().string();
    if (!isStoredInvoiceName(name))
        return;
    std::error_code error;
    const std::int64_t modified = modifiedNanoseconds(file, error);
    if (error)
        return;
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(file.parent_path().string());
    // A folder not indexed yet sees the file when it is listed.
    if (it == m_folders.end())
        return;
    addName(it->second.listing, name);
    addCandidate(it->second.listing, totalCounter, {modified, name});
    // A running scan may have passed this name already, and its result replaces the current
    // listing; the note lets startListing add the file again.
    if (it->second.listed)
        it->second.writtenWhileListed.push_back({name, totalCounter, {modified, name}});
}

void StoredInvoiceIndex::passOver(const QString &path)
{
    const std::filesystem::path file = QDir::cleanPath(path).toStdString();
    const std::string name = file.filename().string();
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(file.parent_path().string());
    if (it == m_folders.end())
        return;
    Listing &listing = it->second.listing;
    // Removed by name, as the counter is not known here. The file stays findable by id.
    std::erase_if(listing.highest, [&](const auto &candidate) { return candidate.second.name == name; });
    // Those dropped for room may hold the next: a new listing finds them.
    if (listing.highest.empty() && listing.moreThanKept)
        m_folders.erase(it);
}

void StoredInvoiceIndex::refresh(const QString &folder)
{
    const std::string name = key(folder);
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(name);
    // An unindexed folder is left to ensureIndexed, and a scan under way is not doubled.
    if (it == m_folders.end() || !it->second.indexed || it->second.listed)
        return;
    // indexed stays true, so last and find keep answering from the old listing until the merge.
    it->second.generation = ++m_generations;
    it->second.listed = startListing(name, it->second.generation);
}

void StoredInvoiceIndex::forget(const QString &folder)
{
    const std::lock_guard lock(m_mutex);
    // A scan still running finds no entry, or one with another generation, and leaves the map
    // alone.
    m_folders.erase(key(folder));
}

} // namespace korvena
