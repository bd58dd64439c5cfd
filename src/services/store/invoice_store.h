#pragma once

#include "models/data/environment.h"
#include "models/taxcore/invoice.h"
#include "utils/off_loop.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

// Puts signed invoices on disk. Before the card signs it makes sure the card folder can take one
// ("response" and "outbox" writable, room with a margin); after signing it writes the invoice to
// "response" and its audit package to "outbox". A signed invoice is counted by the card, so what
// could not be written is kept and written again until it is stored, and no new invoice is
// signed meanwhile. The operator hears of it through a notification and the error log.
// One per process: what waits outlives service restarts and card removals.
class InvoiceStore : public QObject
{
    Q_OBJECT
public:
    [[nodiscard]] static InvoiceStore &instance();

    // Room asked for before signing: two files with the QR image, their temporary copies and the
    // folders' entries, with blocks to spare, and more for each item (its journal lines appear in
    // the invoice and again, encrypted, in the package).
    static constexpr std::int64_t reserveBytes = 256 * 1024;
    static constexpr std::int64_t bytesPerItem = 2048;
    // How often what waits is written again, and the folders looked at, while storing fails.
    static constexpr int retryIntervalMs = 1000;

    // Before signing: writes what still waits for the disk, then throws
    // ProtocolException(deviceNotConfigured) when a signed invoice still waits or the card folder
    // cannot take an invoice of the request's size; the operator is told and the store watches
    // until storing works again.
    [[nodiscard]] QCoro::Task<> writeWaitingAndCheckRoom(QString uidFolder, std::size_t itemCount, std::string requestId);

    // What store did: both files are on disk (what failed is kept and written again), and the
    // QR image it drew into the invoice.
    struct Stored
    {
        bool whole = false;
        std::optional<std::string> verificationQRCode;
    };
    // Both files, each synced to disk, in one pool job; with an imageUrl the job first draws its QR
    // image into the invoice, so that a sale crosses to the pool once. Never fails.
    // With a journal entry, the card folder's signing journal is synced first and told once both
    // files are written.
    [[nodiscard]] QCoro::Task<Stored> store(Invoice invoice, std::string requestId, Environment environment,
                                            std::optional<std::string> imageUrl = std::nullopt,
                                            std::string journalEntry = {});

    [[nodiscard]] bool hasWaiting() const { return !m_waiting.empty(); }
    // What waits is left to the signing journal, which completes it at the next start; nothing is
    // watched any more.
    void forgetWaiting();

    // Why the card folder at uidFolder could not take an invoice of that size now; none when it can.
    // Creates "response" and "outbox" when they are missing.
    [[nodiscard]] static std::optional<std::string> storingProblem(const QString &uidFolder, std::int64_t neededBytes);
    [[nodiscard]] static std::int64_t neededBytes(std::size_t itemCount);

private:
    InvoiceStore();

    // A signed invoice whose files are not all on disk yet: the texts of the missing ones.
    struct Waiting
    {
        QString uidFolder;
        std::string requestId;
        std::string invoiceNumber;
        std::optional<QByteArray> invoiceText;
        std::optional<QByteArray> packageText;
        std::string lastFailure;
        std::string journalEntry;
    };

    [[nodiscard]] static LoopHandoff<OffLoopOutcome<std::vector<Waiting>>> startWriting(std::vector<Waiting> batch);
    // Writes each waiting file off the event loop; those written leave the list.
    [[nodiscard]] QCoro::Task<> writeWaiting();
    [[nodiscard]] QCoro::Task<> retry();
    void refuse(const std::string &reason, const std::string &requestId);
    void tellOperator(const QString &message);
    void allClear();

Q_SIGNALS:
    // A write of what waits has ended (m_writing is false again).
    void writingEnded();

private:
    std::vector<Waiting> m_waiting;
    std::optional<QString> m_watchedFolder;
    bool m_troubled = false;
    bool m_writing = false;
    QTimer m_retry;
};

} // namespace korvena
