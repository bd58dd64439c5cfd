/*
 * Remembers, per folder, the names of the stored invoices and the one with the latest modification
 * time, so that lookups need no directory scan. ensureIndexed starts one scan on another thread
 * and lets all callers for that folder wait for it; the scan merges its result under m_mutex with
 * writes recorded meanwhile. From then on recordWritten keeps the listing current, and newest and
 * find read it. forget drops the folder's state, and the generation number keeps a scan still
 * running from bringing it back.
 */
#include "services/stored_invoice_index.h"

#include "models/exceptions/app_exception.h"
#include "utils/off_loop.h"
#include "utils/text.h"

#include <QDir>

#include <filesystem>
#include <system_error>

namespace korvena {

namespace {

// Trailing slashes and "." parts vanish here, so "/c/response/" finds the entry that recordWritten
// reaches through the parent of "/c/response/AB12.json".
std::string key(const QString &folder)
{
    return QDir::cleanPath(folder).toStdString();
}

// Ticks of the file clock, good for ordering files but not as a calendar time. The value is usable
// only when error is clear.
std::int64_t modifiedNanoseconds(const std::filesystem::path &path, std::error_code &error)
{
    return std::filesystem::last_write_time(path, error).time_since_epoch().count();
}

// More than five characters means something stands before ".json", which add relies on when it
// cuts the suffix off.
bool isStoredInvoiceName(const std::string &name)
{
    // Temporary files of a write are hidden and never end in ".json".
    return name.size() > 5 && name.front() != '.' && name.ends_with(".json");
}

} // namespace

StoredInvoiceIndex &StoredInvoiceIndex::instance()
{
    static StoredInvoiceIndex index;
    return index;
}

void StoredInvoiceIndex::add(Listing &listing, const std::string &name, std::int64_t modified)
{
    // "AB12.json" keeps its stem in capitals and is stored as the hash of "AB12.JSON"; "Ab12.json"
    // goes into byUpperName under that same text, with its own spelling as the value.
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
    // On equal times the one added later wins, so a write recorded within the same clock tick
    // still becomes the newest.
    if (!listing.newest || modified >= listing.newest->modified)
        listing.newest = Newest{modified, name};
}

StoredInvoiceIndex::Listing StoredInvoiceIndex::list(const std::string &folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw GeneralException("Directory not found: " + folder);
    Listing listing;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        if (!isStoredInvoiceName(name) || !entry.is_regular_file(ignored))
            continue;
        const std::int64_t modified = modifiedNanoseconds(entry.path(), ignored);
        // A file whose time cannot be read, for instance because it vanished during the scan, is
        // left out and the scan goes on.
        if (!ignored)
            add(listing, name, modified);
    }
    // A folder that cannot be opened gives an empty loop and sets error; without this it would be
    // indexed as having no invoices.
    if (error)
        throw GeneralException("Cannot list " + folder + ": " + error.message());
    return listing;
}

LoopHandoff<OffLoopOutcome<void>> StoredInvoiceIndex::startListing(const std::string &folder, std::uint64_t generation)
{
    // The caller holds m_mutex until it has stored the handoff, and the job needs that lock to
    // merge, so listed.reset() below cannot come before the assignment.
    return startOffLoop([this, folder, generation] {
        std::exception_ptr failure;
        Listing listing;
        try {
            listing = list(folder);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(m_mutex);
        const auto it = m_folders.find(folder);
        // The state this scan was started for is gone. Its listing is discarded, yet a failure is
        // passed on to whoever waits.
        if (it == m_folders.end() || it->second.generation != generation) {
            if (failure)
                std::rethrow_exception(failure);
            return;
        }
        Folder &state = it->second;
        if (failure) {
            // With the entry gone, the next ensureIndexed tries again instead of meeting the old
            // failure.
            m_folders.erase(it);
            std::rethrow_exception(failure);
        }
        // Writes recorded while the listing ran are newer than anything it saw.
        listing.capitalNames.insert(state.listing.capitalNames.begin(), state.listing.capitalNames.end());
        // The scan starts on an unindexed folder, so state.listing holds just the recorded writes.
        // They are laid over the scan's names, and on equal times their newest wins too.
        for (const auto &[upper, name] : state.listing.byUpperName)
            listing.byUpperName.insert_or_assign(upper, name);
        if (state.listing.newest && (!listing.newest || state.listing.newest->modified >= listing.newest->modified))
            listing.newest = state.listing.newest;
        state.listing = std::move(listing);
        state.indexed = true;
        state.listed.reset();
    });
}

// The QString is a copy because a reference could dangle once the coroutine is suspended. Going
// round again after the wait covers a forget that made the finished scan worthless: a new one is
// then started.
QCoro::Task<> StoredInvoiceIndex::ensureIndexed(QString folder)
{
    const std::string name = key(folder);
    while (true) {
        LoopHandoff<OffLoopOutcome<void>> listed;
        {
            const std::lock_guard lock(m_mutex);
            Folder &state = m_folders[name];
            if (state.indexed)
                co_return;
            if (!state.listed) {
                // Numbers come from one counter for all folders and are not reused, so an entry
                // created again after forget cannot match an old scan.
                state.generation = ++m_generations;
                state.listed = startListing(name, state.generation);
            }
            // Taken as a copy to be awaited outside the lock; awaiting with the lock held would
            // keep the scan from finishing.
            listed = *state.listed;
        }
        const OffLoopOutcome<void> outcome = co_await listed;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    }
}

std::optional<QString> StoredInvoiceIndex::newest(const QString &folder) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(key(folder));
    // Before the first scan is merged this can answer from recorded writes alone, which is why
    // ensureIndexed has to come first.
    if (it == m_folders.end() || !it->second.listing.newest)
        return std::nullopt;
    return QString::fromStdString(it->first + "/" + it->second.listing.newest->name);
}

std::optional<QString> StoredInvoiceIndex::find(const QString &folder, const std::string &id) const
{
    // The id is raised to capitals to match the keys add made: "ab12" and "Ab12" both look for
    // "AB12.JSON".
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
        if (listing.capitalNames.contains(std::hash<std::string>{}(upper)))
            capitalPath = it->first + "/" + upperId + ".json";
        if (const auto file = listing.byUpperName.find(upper); file != listing.byUpperName.end())
            otherPath = it->first + "/" + file->second;
    }
    // A hash names a file only while the file is there: another name may share it.
    std::error_code error;
    // The disk is asked after the lock is released, and a file with its name in capitals goes
    // before any other spelling.
    if (capitalPath && std::filesystem::is_regular_file(*capitalPath, error))
        return QString::fromStdString(*capitalPath);
    if (otherPath)
        return QString::fromStdString(*otherPath);
    return std::nullopt;
}

void StoredInvoiceIndex::recordWritten(const QString &path)
{
    const std::filesystem::path file = QDir::cleanPath(path).toStdString();
    const std::string name = file.filename().string();
    if (!isStoredInvoiceName(name))
        return;
    std::error_code error;
    // Read before locking, to keep file access out of the locked part. A file already gone again
    // is not recorded.
    const std::int64_t modified = modifiedNanoseconds(file, error);
    if (error)
        return;
    const std::lock_guard lock(m_mutex);
    const auto it = m_folders.find(file.parent_path().string());
    // A folder not indexed yet sees the file when it is listed.
    if (it != m_folders.end())
        add(it->second.listing, name, modified);
}

void StoredInvoiceIndex::forget(const QString &folder)
{
    const std::lock_guard lock(m_mutex);
    // Callers waiting for a running scan are still woken by it; ensureIndexed then finds no index
    // and starts another.
    m_folders.erase(key(folder));
}

} // namespace korvena
