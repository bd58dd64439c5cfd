#pragma once

#include "models/apdu/apdu_response.h"
#include "models/data/signing_intent.h"
#include "utils/bytes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvena {

// What the card of one card folder was asked to sign and what it answered, kept in the folder's
// file "signings.journal" until the invoice is stored: the card counts an invoice at SIGN
// INVOICE, so from the intent on nothing lives only in memory. One line of JSON per record,
// appended; a line a crash cut short is dropped when the file is read.
// The card folder is always named by the caller: a signing belongs to the folder of the card that
// signed it. Thread-safe: the answer is written on the card's thread, the rest off the loop.
class SigningJournal
{
public:
    static constexpr const char *fileName = "signings.journal";
    // Kept allocated past the end of the file, so that an answer never meets a full disk.
    static constexpr std::int64_t reservedBytes = 64 * 1024;
    // Completed records are dropped from the file once it grows past this.
    static constexpr std::int64_t compactFrom = 1024 * 1024;

    // The journal of that card folder, read from its file at the first call in the process.
    // Blocking: off the event loop. Never fails: a file that cannot be read is logged and left
    // aside for the operator, and a new one started beside it.
    [[nodiscard]] static std::shared_ptr<SigningJournal> of(const QString &uidFolder);
    // The same for the event loop: the file is read off the loop, the first time only.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<SigningJournal>> ofFolder(QString uidFolder);

    // Blocking. Room for what follows reserved, then the intent appended and synced to disk.
    // Throws GeneralException when either fails: then the card must not sign.
    void recordIntent(const SigningIntent &intent);
    // Blocking and brief, on the card's thread right after the card's answer to SIGN INVOICE:
    // written at once, so it outlives the process from here; sync() makes it outlive a power cut.
    // An answer other than 9000 settles the entry as not signed. An answer that another card
    // than this folder's gave is kept, never completed here, until that card's folder takes it
    // (synced at once, as it is rare). Never throws.
    void recordAnswer(const std::string &entryId, const ApduResponse &answer, bool byAnotherCard = false) noexcept;
    // Blocking. A signing that this folder's card answered in another card's session, taken over
    // from that card's journal: appended whole and synced, then left over here until stored.
    // Throws GeneralException when it cannot be written.
    void recordTakenOver(const SigningIntent &intent, const Bytes &answer);
    // Blocking: what was appended is on the disk.
    void sync();
    // The signing's answer never came back and the card may or may not have signed: settled
    // later with the card (READ LAST INVOICE).
    void markUncertain(const std::string &entryId);
    // An answered entry left over is being stored by this process (and kept by the store when the
    // disk refuses it): no longer left over.
    void markStoring(const std::string &entryId);
    // The entry needs nothing more: its invoice is stored, or the card did not sign it.
    // Blocking; not synced (a lost mark only costs a look at the stored files).
    void recordDone(const std::string &entryId) noexcept;
    // The card's total counter as last seen, for a gap the card's counter shows later.
    void recordCounter(std::int64_t totalCounter) noexcept;

    // An entry that no signing of this process is working on.
    struct Left
    {
        SigningIntent intent;
        std::optional<Bytes> answer; // the card's data of a 9000 answer; none: not known whether signed
    };
    [[nodiscard]] std::vector<Left> leftOver() const;
    // The answers of another card recorded by this process, which the card now read may take over;
    // those read from the file stay for the operator, as the card that gave them is not known.
    [[nodiscard]] std::vector<Left> answeredByAnotherCard() const;
    // How many of those were read from the file: kept there for the operator.
    [[nodiscard]] std::size_t keptOfAnotherCard() const;
    // Every journal read in this process.
    [[nodiscard]] static std::vector<std::shared_ptr<SigningJournal>> loaded();
    [[nodiscard]] bool hasLeftOver() const;
    // Whether a signing under that request id (case ignored) is not settled: being signed or
    // stored, or left over. One another card answered is not counted: its card settles it.
    [[nodiscard]] bool holdsUnsettled(std::string_view requestId) const;
    // The highest total counter the journal has seen answered or recorded; none for a new journal.
    [[nodiscard]] std::optional<std::int64_t> highestCounter() const;
    [[nodiscard]] const QString &uidFolder() const { return m_uidFolder; }
    [[nodiscard]] QString path() const;

    explicit SigningJournal(QString uidFolder);
    ~SigningJournal();
    SigningJournal(const SigningJournal &) = delete;
    SigningJournal &operator=(const SigningJournal &) = delete;

private:
    // byAnotherCard: answered by another card than this folder's; never left over here.
    enum class State { signing, uncertain, answered, left, byAnotherCard };
    struct Entry
    {
        SigningIntent intent;
        std::optional<Bytes> answer;
        State state = State::left;
        std::uint64_t order = 0;
        bool answeredThisRun = false;
    };

    void load();
    void openFile();
    // One whole line to the end of the file; throws GeneralException.
    void append(const std::string &line);
    void reserve();
    void compactIfLarge();
    void noteCounterLocked(const Bytes &answer);

    QString m_uidFolder;
    // Appends share it; a compaction, which replaces the file, takes it alone.
    mutable std::shared_mutex m_file;
    // Opening the file and reserving its room, which appends that share m_file may both ask for.
    std::mutex m_fdGuard;
    int m_fd = -1;
    std::int64_t m_reservedUpTo = 0;
    mutable std::mutex m_state;
    std::map<std::string, Entry> m_entries;
    std::uint64_t m_nextOrder = 0;
    std::optional<std::int64_t> m_highestCounter;
};

} // namespace korvena
