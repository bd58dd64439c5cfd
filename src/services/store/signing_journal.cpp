/*
 * Keeps one append-only file of JSON lines per card folder, telling which signings began, what the
 * card answered and which are finished, and mirrors it in memory. load rebuilds the entries from
 * those lines; afterwards a signing goes through recordIntent, recordAnswer and recordDone, and
 * one that stopped halfway is offered by leftOver. Writers hold m_file shared while they use the
 * descriptor, and compaction holds it exclusively to swap the file. m_state guards the entries and
 * the highest counter, m_fdGuard the opening and the reservation. The journals themselves are
 * shared through one map, keyed by folder.
 */
#include "services/store/signing_journal.h"

#include "models/se/sign_invoice_result.h"
#include "models/exceptions/app_exception.h"
#include "utils/base64.h"
#include "utils/durable_file.h"
#include "utils/json_writer.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

std::string systemError(int error)
{
    return std::strerror(error);
}

std::optional<std::int64_t> totalCounterOf(const Bytes &answer)
{
    return SignInvoiceResult::totalCounterIn(answer);
}

// The line end is what marks a record as whole: load drops everything after the last one.
std::string line(const Json &record)
{
    return writeJson(record) + '\n';
}

std::string intentLine(const SigningIntent &intent)
{
    return line(Json{{"intent", intent.toJson()}});
}

// The flag is written only when it is set; load takes a missing one as false.
std::string answerLine(const std::string &entryId, const Bytes &data, bool byAnotherCard = false)
{
    Json answer{{"entryId", entryId}, {"data", base64Encode(data)}};
    if (byAnotherCard)
        answer["byAnotherCard"] = true;
    return line(Json{{"answer", std::move(answer)}});
}

std::string counterLine(std::int64_t counter)
{
    return line(Json{{"counter", counter}});
}

} // namespace

namespace {

// Guards the map alone; what a journal holds is guarded by the journal's own locks.
std::mutex journalsGuard;
// Never destroyed: at the process's end a card worker may still record an answer, and the system
// closes the files after the last write.
auto &journals = *new std::map<QString, std::shared_ptr<SigningJournal>>;

// A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
QCoro::Task<std::shared_ptr<SigningJournal>> readOffLoop(const QString &uidFolder)
{
    return runOffLoop([uidFolder] { return SigningJournal::of(uidFolder); });
}

} // namespace

// The guard is held while a new journal loads, so two callers asking for the same folder get one
// object and the file is read once. Two journals on one file would each hold their own entries and
// could compact away the other's.
std::shared_ptr<SigningJournal> SigningJournal::of(const QString &uidFolder)
{
    const std::lock_guard<std::mutex> lock(journalsGuard);
    std::shared_ptr<SigningJournal> &journal = journals[uidFolder];
    if (!journal)
        journal = std::make_shared<SigningJournal>(uidFolder);
    return journal;
}

// A journal already in the map is returned without a pool job; only a folder not loaded yet is
// read off the event loop. If two callers both miss, of still gives them the same object.
QCoro::Task<std::shared_ptr<SigningJournal>> SigningJournal::ofFolder(QString uidFolder)
{
    std::shared_ptr<SigningJournal> loaded;
    {
        const std::lock_guard<std::mutex> lock(journalsGuard);
        if (const auto found = journals.find(uidFolder); found != journals.end())
            loaded = found->second;
    }
    // A copy first: g++ 12 moves from an object named in co_return, here the map's own pointer.
    if (loaded)
        co_return loaded;
    co_return co_await readOffLoop(uidFolder);
}

SigningJournal::SigningJournal(QString uidFolder) : m_uidFolder(std::move(uidFolder))
{
    load();
}

SigningJournal::~SigningJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SigningJournal::path() const
{
    return m_uidFolder + u"/"_s + QString::fromLatin1(fileName);
}

// Replays the file from the top into m_entries and m_highestCounter. It takes no lock because it
// runs in the constructor, before anyone else can hold the journal. A record that does not parse
// is logged and passed over, so the lines after it still count.
void SigningJournal::load()
{
    QFile file(path());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadWrite)) {
        Logger::error("[SigningJournal] cannot read " + path().toStdString() + ": " + file.errorString().toStdString());
        return;
    }
    const QByteArray text = file.readAll();
    // A last line without its end was cut short by a crash: never written whole, never acted on.
    const qsizetype end = text.lastIndexOf('\n') + 1;
    // For "A\nB\nC" the last line end is at index 3, so end is 4 and the C is cut off. Without the
    // cut, the next append would be glued to the remainder and spoil a good record. A file with no
    // line end at all is emptied.
    if (end < text.size() && !file.resize(end))
        Logger::error("[SigningJournal] cannot drop the cut line of " + path().toStdString());
    for (const QByteArray &raw : text.left(end).split('\n')) {
        if (raw.isEmpty())
            continue;
        try {
            const Json record = parseJson(raw.toStdString());
            if (const auto intent = record.find("intent"); intent != record.end()) {
                SigningIntent read = SigningIntent::fromJson(*intent);
                const std::string id = read.entryId;
                // An intent counts as uncertain until a later line answers or ends it. The running
                // number keeps the order of the file, which the map, sorted by id, would lose.
                m_entries[id] = Entry{std::move(read), std::nullopt, State::uncertain, m_nextOrder++};
            } else if (const auto answer = record.find("answer"); answer != record.end()) {
                const auto found = m_entries.find(answer->at("entryId").get<std::string>());
                const std::optional<Bytes> data = base64Decode(answer->at("data").get<std::string>());
                // An answer needs the intent before it; one without, or with data that does not
                // decode, changes nothing.
                if (found == m_entries.end() || !data)
                    continue;
                found->second.answer = data;
                // Another card's counter says nothing of this folder's card.
                if (answer->value("byAnotherCard", false)) {
                    found->second.state = State::byAnotherCard;
                    Logger::error("[SigningJournal] " + path().toStdString() + " keeps the signing "
                                  + found->first + " that another card answered; the card is not known");
                    continue;
                }
                // Whatever was answered in an earlier run but not marked done still has to be
                // completed, so leftOver will offer it.
                found->second.state = State::left;
                if (const std::optional<std::int64_t> counter = totalCounterOf(*data))
                    m_highestCounter = std::max(m_highestCounter.value_or(0), *counter);
            } else if (const auto done = record.find("done"); done != record.end()) {
                m_entries.erase(done->get<std::string>());
            } else if (const auto counter = record.find("counter"); counter != record.end()) {
                // The counter only rises: with 41 known, a line of 40 leaves 41 and a line of 42
                // makes it 42.
                m_highestCounter = std::max(m_highestCounter.value_or(0), counter->get<std::int64_t>());
            }
        } catch (const std::exception &e) {
            Logger::error("[SigningJournal] unreadable record in " + path().toStdString() + ": " + e.what());
        }
    }
}

// Does nothing when the file is open, so each writer calls it first. Callers hold m_file, which
// keeps compaction from closing the descriptor they are about to use.
void SigningJournal::openFile()
{
    const std::lock_guard<std::mutex> guard(m_fdGuard);
    if (m_fd >= 0)
        return;
    const QByteArray name = QFile::encodeName(path());
    // Asked before O_CREAT can make the file: a new one also needs its folder synced, or its name
    // could be missing after a power cut although its data was flushed.
    const bool existed = ::access(name.constData(), F_OK) == 0;
    // O_APPEND puts each write at the current end, so threads that append under the shared lock do
    // not overwrite one another.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw GeneralException("Cannot open " + path().toStdString() + " (" + systemError(errno) + ")");
    m_fd = fd;
    m_reservedUpTo = 0;
    if (!existed)
        syncFolder(m_uidFolder);
}

// Makes sure there is disk space for the lines to come before a signing depends on them, and
// throws when there is none.
void SigningJournal::reserve()
{
    const std::lock_guard<std::mutex> guard(m_fdGuard);
    struct stat file {};
    if (::fstat(m_fd, &file) != 0)
        throw GeneralException("Cannot read " + path().toStdString() + " (" + systemError(errno) + ")");
    // Reserves anew only when less than half is left. After openFile m_reservedUpTo is 0, so the
    // first call always gets past this check.
    if (m_reservedUpTo - file.st_size >= reservedBytes / 2)
        return;
    // KEEP_SIZE leaves the file's length as it is. Otherwise load would read the reserved zeros as
    // text, and appended lines would land behind them.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, file.st_size, reservedBytes) == 0) {
        m_reservedUpTo = file.st_size + reservedBytes;
        return;
    }
    const int error = errno;
    if (error != EOPNOTSUPP)
        throw GeneralException("No room for the signing journal " + path().toStdString() + " (" + systemError(error)
                               + ")");
    // A file system that cannot reserve: at least the room must be there now.
    struct statvfs disk {};
    if (::fstatvfs(m_fd, &disk) != 0
        || static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize) < reservedBytes)
        throw GeneralException("No room for the signing journal " + path().toStdString());
}

// Writes the whole text or throws; it does not sync. A write may take only a part: of 100 bytes 60
// may go first, and the loop then continues with the remaining 40.
void SigningJournal::append(const std::string &text)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // A part written is ended, so that the lines after it still read whole.
            if (left < text.size())
                (void)!::write(m_fd, "\n", 1);
            throw GeneralException("Cannot write " + path().toStdString() + " (" + systemError(error) + ")");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The shared lock keeps compaction from replacing the descriptor during the flush. With no file
// open there is nothing to flush, and the call succeeds.
void SigningJournal::sync()
{
    const std::shared_lock<std::shared_mutex> lock(m_file);
    if (m_fd >= 0 && ::fdatasync(m_fd) != 0)
        throw GeneralException("Cannot sync " + path().toStdString() + " (" + systemError(errno) + ")");
}

// Rewrites a file that has reached compactFrom with only the highest counter and the entries still
// open, which drops the done ones. It must be called without m_file held, since it takes that lock
// exclusively.
void SigningJournal::compactIfLarge()
{
    struct stat file {};
    {
        const std::shared_lock<std::shared_mutex> lock(m_file);
        if (m_fd < 0 || ::fstat(m_fd, &file) != 0 || file.st_size < compactFrom)
            return;
    }
    // From here no line can be appended until the new file is in place; one written between the
    // snapshot and the replacement would be lost with the old file.
    const std::unique_lock<std::shared_mutex> lock(m_file);
    std::string text;
    {
        const std::lock_guard<std::mutex> state(m_state);
        if (m_highestCounter)
            text += counterLine(*m_highestCounter);
        std::vector<const Entry *> ordered;
        for (const auto &[id, entry] : m_entries)
            ordered.push_back(&entry);
        // load numbers entries by their place in the file, so they are written in their old order.
        std::ranges::sort(ordered, {}, &Entry::order);
        for (const Entry *entry : ordered) {
            text += intentLine(entry->intent);
            if (entry->answer)
                text += answerLine(entry->intent.entryId, *entry->answer, entry->state == State::byAnotherCard);
        }
    }
    try {
        writeFileDurably(path(), QByteArray::fromStdString(text));
    } catch (const std::exception &e) {
        // The long file stays; it is whole.
        Logger::warning("[SigningJournal] not compacted: " + std::string(e.what()));
        return;
    }
    ::close(m_fd);
    // The old descriptor does not lead to the rewritten file. Should the reopening throw, -1 lets
    // the next writer's openFile try again.
    m_fd = -1;
    openFile();
}

// Returns only once the intent is synced, so that a signing begun afterwards leaves a trace even
// if the process dies before the answer. It throws when the file cannot be opened, reserved or
// written.
void SigningJournal::recordIntent(const SigningIntent &intent)
{
    compactIfLarge();
    const std::shared_lock<std::shared_mutex> lock(m_file);
    openFile();
    reserve();
    {
        const std::lock_guard<std::mutex> state(m_state);
        // Entered in memory before the line is written, under the same shared lock, so a
        // compaction sees both or neither.
        m_entries[intent.entryId] = Entry{intent, std::nullopt, State::signing, m_nextOrder++};
    }
    try {
        append(intentLine(intent));
        if (::fdatasync(m_fd) != 0)
            throw GeneralException("Cannot sync " + path().toStdString() + " (" + systemError(errno) + ")");
    } catch (...) {
        // Whatever reached the file is read as an intent that the card never answered.
        const std::lock_guard<std::mutex> state(m_state);
        m_entries[intent.entryId].state = State::uncertain;
        throw;
    }
}

// Runs after the card has answered, when there is nothing to take back; a failure is therefore
// logged and not thrown.
void SigningJournal::recordAnswer(const std::string &entryId, const ApduResponse &answer, bool byAnotherCard) noexcept
{
    try {
        const std::shared_lock<std::shared_mutex> lock(m_file);
        // Opened again if a compaction could not: the answer is the one line that must not be lost.
        openFile();
        if (!answer.isSuccess()) {
            // An answer without success leaves nothing to complete: the done line closes the
            // intent for later loads, and the entry goes from memory.
            append(line(Json{{"done", entryId}}));
            const std::lock_guard<std::mutex> state(m_state);
            m_entries.erase(entryId);
            return;
        }
        if (byAnotherCard) {
            // Marked before anything can complete it here: in the same line as the answer.
            append(answerLine(entryId, answer.data(), true));
            {
                const std::lock_guard<std::mutex> state(m_state);
                const auto found = m_entries.find(entryId);
                if (found != m_entries.end()) {
                    found->second.answer = answer.data();
                    found->second.state = State::byAnotherCard;
                    found->second.answeredThisRun = true;
                }
            }
            if (::fdatasync(m_fd) != 0)
                Logger::error("[SigningJournal] another card's answer to " + entryId + " not synced: " + systemError(errno));
            return;
        }
        // Appended but not synced here: the line outlives the process, but needs sync to outlive a
        // power cut.
        append(answerLine(entryId, answer.data()));
        const std::lock_guard<std::mutex> state(m_state);
        const auto found = m_entries.find(entryId);
        if (found != m_entries.end()) {
            found->second.answer = answer.data();
            found->second.answeredThisRun = true;
            // Nobody waits for an answer that came after its signing was given up.
            found->second.state = found->second.state == State::signing ? State::answered : State::left;
        }
        if (const std::optional<std::int64_t> counter = totalCounterOf(answer.data()))
            m_highestCounter = std::max(m_highestCounter.value_or(0), *counter);
    } catch (const std::exception &e) {
        Logger::error("[SigningJournal] the card's answer to " + entryId + " not recorded: " + e.what());
    }
}

// Gives up waiting for a signing and hands it to leftOver: with an answer it is left, without one
// uncertain. If the answer arrives later, recordAnswer finds the state is no longer signing and
// makes it left.
void SigningJournal::markUncertain(const std::string &entryId)
{
    const std::lock_guard<std::mutex> state(m_state);
    const auto found = m_entries.find(entryId);
    if (found != m_entries.end() && found->second.state != State::byAnotherCard)
        found->second.state = found->second.answer ? State::left : State::uncertain;
}

// The reverse step: an answered entry that is being stored goes back to answered, so leftOver no
// longer offers it. One without an answer stays as it is, for there is nothing to store.
void SigningJournal::markStoring(const std::string &entryId)
{
    const std::lock_guard<std::mutex> state(m_state);
    const auto found = m_entries.find(entryId);
    if (found != m_entries.end() && found->second.answer && found->second.state != State::byAnotherCard)
        found->second.state = State::answered;
}

void SigningJournal::recordTakenOver(const SigningIntent &intent, const Bytes &answer)
{
    compactIfLarge();
    const std::shared_lock<std::shared_mutex> lock(m_file);
    openFile();
    reserve();
    // Both lines go in one append, so the answer directly follows the intent that load needs to
    // place it.
    append(intentLine(intent) + answerLine(intent.entryId, answer));
    if (::fdatasync(m_fd) != 0)
        throw GeneralException("Cannot sync " + path().toStdString() + " (" + systemError(errno) + ")");
    // Memory changes only after the sync, so a call that throws adds no entry and leaves the
    // counter alone.
    const std::lock_guard<std::mutex> state(m_state);
    m_entries[intent.entryId] = Entry{intent, answer, State::left, m_nextOrder++, true};
    if (const std::optional<std::int64_t> counter = totalCounterOf(answer))
        m_highestCounter = std::max(m_highestCounter.value_or(0), *counter);
}

// The entry leaves memory first; a second call for the same id finds nothing and writes no further
// line. The line is not synced: if a power cut takes it, the next load merely offers the signing
// again as left over.
void SigningJournal::recordDone(const std::string &entryId) noexcept
{
    try {
        {
            const std::lock_guard<std::mutex> state(m_state);
            if (m_entries.erase(entryId) == 0)
                return;
        }
        const std::shared_lock<std::shared_mutex> lock(m_file);
        openFile();
        append(line(Json{{"done", entryId}}));
    } catch (const std::exception &e) {
        Logger::warning("[SigningJournal] " + entryId + " not marked done: " + e.what());
    }
}

void SigningJournal::recordCounter(std::int64_t totalCounter) noexcept
{
    try {
        {
            // Raised in memory before the line is written: a compaction in between already carries
            // the new value, and a failed write does not lose it for this run.
            const std::lock_guard<std::mutex> state(m_state);
            m_highestCounter = std::max(m_highestCounter.value_or(0), totalCounter);
        }
        const std::shared_lock<std::shared_mutex> lock(m_file);
        openFile();
        append(counterLine(totalCounter));
        if (::fdatasync(m_fd) != 0)
            Logger::warning("[SigningJournal] counter not synced: " + systemError(errno));
    } catch (const std::exception &e) {
        Logger::warning("[SigningJournal] counter " + std::to_string(totalCounter) + " not recorded: " + e.what());
    }
}

// Gives the uncertain and left signings, oldest first; those still signing or being stored are not
// offered. An entry without an answer means that none was recorded.
std::vector<SigningJournal::Left> SigningJournal::leftOver() const
{
    std::vector<std::pair<std::uint64_t, Left>> found;
    {
        const std::lock_guard<std::mutex> state(m_state);
        for (const auto &[id, entry] : m_entries)
            if (entry.state == State::uncertain || entry.state == State::left)
                found.push_back({entry.order, Left{entry.intent, entry.answer}});
    }
    // Sorted by the order number alone, as the map yields them by id.
    std::ranges::sort(found, {}, &std::pair<std::uint64_t, Left>::first);
    std::vector<Left> left;
    for (auto &[order, entry] : found)
        left.push_back(std::move(entry));
    return left;
}

// Only what another card answered during this run. Entries read from the file lack answeredThisRun
// and are counted by keptOfAnotherCard instead.
std::vector<SigningJournal::Left> SigningJournal::answeredByAnotherCard() const
{
    std::vector<std::pair<std::uint64_t, Left>> found;
    {
        const std::lock_guard<std::mutex> state(m_state);
        for (const auto &[id, entry] : m_entries)
            if (entry.state == State::byAnotherCard && entry.answeredThisRun)
                found.push_back({entry.order, Left{entry.intent, entry.answer}});
    }
    std::ranges::sort(found, {}, &std::pair<std::uint64_t, Left>::first);
    std::vector<Left> left;
    for (auto &[order, entry] : found)
        left.push_back(std::move(entry));
    return left;
}

std::size_t SigningJournal::keptOfAnotherCard() const
{
    const std::lock_guard<std::mutex> state(m_state);
    return static_cast<std::size_t>(std::ranges::count_if(m_entries, [](const auto &item) {
        return item.second.state == State::byAnotherCard && !item.second.answeredThisRun;
    }));
}

// Copies the pointers under the guard, so the caller can go through the journals without blocking
// of.
std::vector<std::shared_ptr<SigningJournal>> SigningJournal::loaded()
{
    const std::lock_guard<std::mutex> lock(journalsGuard);
    std::vector<std::shared_ptr<SigningJournal>> all;
    for (const auto &[folder, journal] : journals)
        all.push_back(journal);
    return all;
}

bool SigningJournal::hasLeftOver() const
{
    const std::lock_guard<std::mutex> state(m_state);
    return std::ranges::any_of(m_entries, [](const auto &item) {
        return item.second.state == State::uncertain || item.second.state == State::left;
    });
}

// True for a request in any state but byAnotherCard, including one still at the card. Case does
// not matter: "ab-1" finds "AB-1".
bool SigningJournal::holdsUnsettled(std::string_view requestId) const
{
    const std::string wanted = toUpper(requestId);
    const std::lock_guard<std::mutex> state(m_state);
    return std::ranges::any_of(m_entries, [&wanted](const auto &item) {
        return item.second.state != State::byAnotherCard && toUpper(item.second.intent.requestId) == wanted;
    });
}

// Empty until a counter has been read or recorded, which is not the same as a counter of 0.
std::optional<std::int64_t> SigningJournal::highestCounter() const
{
    const std::lock_guard<std::mutex> state(m_state);
    return m_highestCounter;
}

} // namespace korvena
