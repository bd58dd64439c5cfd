/*
 * Writes signed invoices and their audit packages to disk on pool threads, and keeps in memory the
 * texts that could not be written. Before signing, writeWaitingAndCheckRoom first tries to empty
 * that waiting list and then looks at the disk; it throws if either step fails, so the caller gets
 * no go-ahead. After signing, store runs one job for both files and puts what failed but can still
 * be written on the list. A timer, started with the operator's notice, writes the list again until
 * it is empty and the disk has room, then withdraws the notice. The list, the writing flag and the
 * watched folder are shared by these coroutines, so each must look at them afresh after a
 * co_await.
 */
#include "services/store/invoice_store.h"

#include "models/esdc/qr_code.h"
#include "models/exceptions/app_exception.h"
#include "models/exceptions/protocol_exception.h"
#include "models/taxcore/audit_package.h"
#include "services/store/card_folder.h"
#include "services/system/log_to_error_log.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/store/signing_journal.h"
#include "utils/detached_task.h"
#include "utils/durable_file.h"
#include "utils/json_writer.h"
#include "utils/logger.h"
#include "utils/off_loop.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const QString operatorMessage =
    u"Invoices cannot be stored: signing is paused until the disk has room and its folders can be written"_s;

// What the storing job leaves: the texts it made and the failure of each step.
struct StoringOutcome
{
    std::optional<std::string> verificationQRCode;
    // The bytes written to "response" are the same ones the package encrypts and the waiting list
    // keeps, so the three cannot differ.
    QByteArray invoiceText;
    QByteArray packageText;
    std::string invoiceNumber;
    // A null failure means that the step succeeded or was never reached: after this one, nothing
    // else is tried.
    std::exception_ptr serialiseFailure;
    std::exception_ptr responseFailure;
    std::exception_ptr packageFailure; // making the package
    std::exception_ptr outboxFailure;  // writing it
};

// One pool job: the invoice serialised once, written to "response", encrypted into its package
// and that written to "outbox", each file synced before the next.
StoringOutcome storeBoth(const Invoice &invoice, const std::string &requestId, const Environment &environment)
{
    StoringOutcome outcome;
    outcome.invoiceNumber = invoice.result.invoiceNumber;
    try {
        outcome.invoiceText = QByteArray::fromStdString(writeJson(invoice.toJson()));
    } catch (...) {
        // Without the text there is neither a file to write nor a package to make.
        outcome.serialiseFailure = std::current_exception();
        return outcome;
    }
    try {
        CardFolder::writeDataFile(environment.uidFolder, DataType::response, requestId, outcome.invoiceText,
                                  invoice.result.totalCounter);
    } catch (...) {
        // No return here: the package is made from the text in memory, not from the file, so it
        // can still reach "outbox" when "response" could not be written.
        outcome.responseFailure = std::current_exception();
    }
    try {
        const QByteArray &text = outcome.invoiceText;
        const AuditPackage package = AuditPackage::generateFrom(Bytes(text.begin(), text.end()), outcome.invoiceNumber,
                                                                environment.taxCorePublicKey);
        // From here on the number is the package's own, which names the file in "outbox".
        outcome.invoiceNumber = package.invoiceNumber;
        outcome.packageText = QByteArray::fromStdString(writeJson(package.toJson()));
    } catch (...) {
        outcome.packageFailure = std::current_exception();
        return outcome;
    }
    try {
        CardFolder::writeDataFile(environment.uidFolder, DataType::outbox, outcome.invoiceNumber, outcome.packageText);
    } catch (...) {
        outcome.outboxFailure = std::current_exception();
    }
    return outcome;
}

// Lambdas are made here, outside any coroutine: g++ 12 frees captures made inside one twice.
LoopHandoff<OffLoopOutcome<StoringOutcome>> startStoring(Invoice invoice, std::string requestId, Environment environment,
                                                         std::optional<std::string> imageUrl, std::string journalEntry)
{
    return startOffLoop([invoice = std::move(invoice), requestId = std::move(requestId),
                         environment = std::move(environment), imageUrl = std::move(imageUrl),
                         journalEntry = std::move(journalEntry)]() mutable {
        // The card's answer, written to the journal on the card's thread, is on the disk before
        // anything else of the invoice.
        if (!journalEntry.empty()) {
            try {
                SigningJournal::of(environment.uidFolder)->sync();
            } catch (const std::exception &e) {
                // The two files, synced themselves, follow all the same.
                Logger::error(std::string("[InvoiceStore] ") + e.what());
            }
        }
        // Set before storeBoth, which serialises this invoice object.
        if (imageUrl)
            invoice.result.verificationQRCode = InvoiceResultBuilderMethods::qrCodeBase64(*imageUrl);
        StoringOutcome outcome = storeBoth(invoice, requestId, environment);
        // The journal entry is marked done only when both files are written. After a failed write
        // it stays as it is, and startWriting marks it once the kept texts are stored.
        if (!journalEntry.empty() && !outcome.serialiseFailure && !outcome.responseFailure && !outcome.packageFailure
            && !outcome.outboxFailure)
            SigningJournal::of(environment.uidFolder)->recordDone(journalEntry);
        outcome.verificationQRCode = std::move(invoice.result.verificationQRCode);
        return outcome;
    });
}

// The failure must not be null, since rethrowing a null exception_ptr is undefined; store asks
// only when outboxFailure is set.
bool isNameTaken(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NameTakenError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Copied into a string at once, because a later strerror call may overwrite the buffer it returns.
std::string failureText(int error)
{
    return std::strerror(error);
}

} // namespace

// Works on its own copy of the list and returns, in their old order, the items that still could
// not be written. One item's failure does not stop the next.
LoopHandoff<OffLoopOutcome<std::vector<InvoiceStore::Waiting>>> InvoiceStore::startWriting(std::vector<Waiting> batch)
{
    return startOffLoop([batch = std::move(batch)]() mutable {
        std::vector<Waiting> left;
        for (Waiting &w : batch) {
            try {
                if (w.invoiceText) {
                    CardFolder::writeDataFile(w.uidFolder, DataType::response, w.requestId, *w.invoiceText);
                    // Cleared as soon as it is written, so a retry does only the rest: if "outbox"
                    // then fails, the item goes back with its package text alone.
                    w.invoiceText.reset();
                }
                if (w.packageText) {
                    try {
                        CardFolder::writeDataFile(w.uidFolder, DataType::outbox, w.invoiceNumber, *w.packageText);
                    } catch (const NameTakenError &e) {
                        // Waiting cannot free a name held by other content. The package is dropped
                        // with a log entry, and the item then counts as finished instead of
                        // blocking new sales.
                        Logger::error("[InvoiceStore] package of " + w.invoiceNumber + " dropped: " + e.what());
                    }
                    w.packageText.reset();
                }
            } catch (...) {
                w.lastFailure = exceptionText(std::current_exception());
                left.push_back(std::move(w));
                continue;
            }
            if (!w.journalEntry.empty())
                SigningJournal::of(w.uidFolder)->recordDone(w.journalEntry);
            Logger::info("[InvoiceStore] signed invoice " + w.invoiceNumber + " stored");
        }
        return left;
    });
}

// The first call should come from the event loop's thread: the retry timer belongs to the thread
// that constructs the store, and fires only through that thread's event loop.
InvoiceStore &InvoiceStore::instance()
{
    static InvoiceStore store;
    return store;
}

InvoiceStore::InvoiceStore()
{
    m_retry.setInterval(retryIntervalMs);
    // The timer is only set up here and first started by tellOperator. A timeout cannot await a
    // coroutine, hence the detached task.
    connect(&m_retry, &QTimer::timeout, this, [this] { startDetached(retry(), "InvoiceStore.retry"); });
}

// For three items this is reserveBytes + 3 * bytesPerItem; for none it is the reserve alone, which
// is what retry asks for.
std::int64_t InvoiceStore::neededBytes(std::size_t itemCount)
{
    return reserveBytes + static_cast<std::int64_t>(itemCount) * bytesPerItem;
}

// Returns the first problem found, or nothing when both folders can take the files. It makes a
// missing data folder but not the card folder above it, as mkdir creates a single level.
std::optional<std::string> InvoiceStore::storingProblem(const QString &uidFolder, std::int64_t needed)
{
    for (const DataType type : {DataType::response, DataType::outbox}) {
        const QString name = QString::fromStdString(DataTypeX::name(type));
        const QString folder = uidFolder + u"/"_s + name;
        const QByteArray path = QFile::encodeName(folder);
        // One look in the usual case: "/." also refuses a file standing where the folder belongs.
        // Made once, and again only when someone removed it.
        const QByteArray inside = path + "/.";
        if (::access(inside.constData(), W_OK | X_OK) != 0) {
            if (errno == ENOTDIR || (errno == ENOENT && !QDir(uidFolder).mkdir(name)))
                return "Cannot create folder " + folder.toStdString();
            // Looks again because the folder may just have been made; for any other first failure,
            // such as missing rights, this repeats it and gives the reason.
            if (::access(inside.constData(), W_OK | X_OK) != 0)
                return "Folder " + folder.toStdString() + " cannot be written (" + failureText(errno) + ")";
        }
        struct statvfs disk {};
        if (::statvfs(path.constData(), &disk) != 0)
            return "Cannot read the free space of " + folder.toStdString() + " (" + failureText(errno) + ")";
        // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize: 1000
        // blocks of 4096 bytes give 4096000. Both are widened before multiplying so that the
        // product cannot overflow 32 bits.
        const auto available = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
        if (available < needed)
            return "Only " + std::to_string(available) + " bytes free for " + folder.toStdString() + ", "
                   + std::to_string(needed) + " needed";
        // Each write takes a temporary file beside its target.
        if (disk.f_files > 0 && disk.f_favail < 8)
            return "No file entries left for " + folder.toStdString();
    }
    return std::nullopt;
}

QCoro::Task<> InvoiceStore::writeWaitingAndCheckRoom(QString uidFolder, std::size_t itemCount, std::string requestId)
{
    // Remembered so that retry, which has no invoice at hand, knows which folder to test.
    m_watchedFolder = uidFolder;
    // A write already under way may be storing what waits right now: its outcome decides.
    if (m_writing)
        co_await qCoro(this, &InvoiceStore::writingEnded);
    else if (!m_waiting.empty())
        co_await writeWaiting();
    std::optional<std::string> problem;
    // Anything still waiting refuses the new invoice even if the disk has room by now, so unsaved
    // signed invoices do not pile up.
    if (!m_waiting.empty())
        problem = std::to_string(m_waiting.size()) + " signed invoice(s) not stored yet: " + m_waiting.front().lastFailure;
    else
        problem = storingProblem(uidFolder, neededBytes(itemCount));
    if (!problem) {
        // Only after trouble, otherwise every normal sale would log and clear a notice.
        if (m_troubled)
            allClear();
        co_return;
    }
    refuse(*problem, requestId);
    ErrorLogDetails details;
    details.errorCode = "STORAGE_NOT_AVAILABLE";
    details.level = ErrorLogLevel::critical;
    details.metadata = Json{{"requestId", requestId}};
    co_await logToErrorLog("FISCALIZATION_ERROR", "Invoice storage not available: " + *problem, std::move(details));
    // Nothing was signed; 503 tells the till to try the sale again later.
    throw ProtocolException(ResponseCode::deviceNotConfigured);
}

// Runs after signing, so a failed write is logged and reported in the result, not thrown. The
// parameters are taken by value because the coroutine outlives the call's arguments.
QCoro::Task<InvoiceStore::Stored> InvoiceStore::store(Invoice invoice, std::string requestId, Environment environment,
                                                      std::optional<std::string> imageUrl, std::string journalEntry)
{
    const std::string invoiceNumber = invoice.result.invoiceNumber;
    OffLoopOutcome<StoringOutcome> job =
        co_await startStoring(std::move(invoice), requestId, environment, std::move(imageUrl), journalEntry);
    Stored stored;
    if (job.value)
        stored.verificationQRCode = job.value->verificationQRCode;
    auto details = [&] {
        ErrorLogDetails d;
        d.level = ErrorLogLevel::critical;
        d.metadata = Json{{"invoiceNumber", invoiceNumber}, {"requestId", requestId}};
        return d;
    };
    std::string responseFailure;
    std::string packageFailure;
    Waiting waiting{environment.uidFolder, requestId, invoiceNumber, std::nullopt, std::nullopt, {}, journalEntry};
    // No text came back, so nothing can be kept for a retry; both failures are only logged.
    if (job.error || job.value->serialiseFailure) {
        responseFailure = exceptionText(job.error ? job.error : job.value->serialiseFailure);
        packageFailure = "Failed to generate audit package: Failed to prepare audit data: " + responseFailure;
    } else {
        const StoringOutcome &outcome = *job.value;
        waiting.invoiceNumber = outcome.invoiceNumber;
        if (outcome.responseFailure) {
            responseFailure = exceptionText(outcome.responseFailure);
            // An id that can never name a file would wait for ever.
            if (CardFolder::isSafeFileId(requestId))
                waiting.invoiceText = outcome.invoiceText;
        }
        if (outcome.packageFailure) {
            // Rebuilt from the stored invoice at the next card start.
            packageFailure = exceptionText(outcome.packageFailure);
        } else if (outcome.outboxFailure) {
            packageFailure = exceptionText(outcome.outboxFailure);
            // A name taken by another invoice's package stays taken: kept, it would wait for ever.
            if (CardFolder::isSafeFileId(outcome.invoiceNumber) && !isNameTaken(outcome.outboxFailure))
                waiting.packageText = outcome.packageText;
        }
    }
    if (!responseFailure.empty())
        co_await logToErrorLog("AUDIT_ERROR", "Failed to store signed invoice: " + responseFailure, details());
    if (!packageFailure.empty())
        co_await logToErrorLog("AUDIT_ERROR", "Failed to create or submit audit package: " + packageFailure, details());
    if (!waiting.invoiceText && !waiting.packageText) {
        // Nothing waits, yet the invoice is whole only without any failure: a package that could
        // not be made leaves nothing to write again but still counts.
        stored.whole = responseFailure.empty() && packageFailure.empty();
        co_return stored;
    }

    waiting.lastFailure = !responseFailure.empty() ? responseFailure : packageFailure;
    Logger::warning("[InvoiceStore.store] signed invoice " + invoiceNumber + " kept until it can be stored: "
                    + waiting.lastFailure);
    m_waiting.push_back(std::move(waiting));
    m_watchedFolder = environment.uidFolder;
    tellOperator(operatorMessage);
    co_return stored;
}

// Must not be entered while m_writing is set; both callers check that first.
QCoro::Task<> InvoiceStore::writeWaiting()
{
    // They stay in the list while they are written, so nobody takes them for stored too early.
    m_writing = true;
    // Invoices may join the list during the write. If three are written, one fails and one joins,
    // the new list is the failed one followed by the newcomer. If the job itself fails, all three
    // stay ahead of it.
    const std::size_t count = m_waiting.size();
    OffLoopOutcome<std::vector<Waiting>> job = co_await startWriting(m_waiting);
    std::vector<Waiting> left = job.value ? std::move(*job.value)
                                          : std::vector<Waiting>(m_waiting.begin(), m_waiting.begin() + count);
    // Those kept meanwhile go after the older ones.
    left.insert(left.end(), std::make_move_iterator(m_waiting.begin() + count), std::make_move_iterator(m_waiting.end()));
    m_waiting = std::move(left);
    m_writing = false;
    // Sent last: writeWaitingAndCheckRoom wakes on it and reads the list at once.
    Q_EMIT writingEnded();
}

// The all-clear needs both an empty list and a usable folder; until then the timer keeps running
// and the next timeout tries again.
QCoro::Task<> InvoiceStore::retry()
{
    if (m_writing)
        co_return;
    if (!m_waiting.empty())
        co_await writeWaiting();
    if (!m_waiting.empty())
        co_return;
    if (m_watchedFolder && storingProblem(*m_watchedFolder, neededBytes(0)))
        co_return;
    allClear();
}

// Drops the waiting texts without writing them. Their journal entries are not marked done, and the
// operator's notice is not withdrawn here.
void InvoiceStore::forgetWaiting()
{
    m_retry.stop();
    m_watchedFolder.reset();
    m_troubled = false;
    m_waiting.clear();
}

void InvoiceStore::refuse(const std::string &reason, const std::string &requestId)
{
    Logger::warning("[InvoiceStore] invoice " + requestId + " refused before signing: " + reason);
    tellOperator(operatorMessage);
}

void InvoiceStore::tellOperator(const QString &message)
{
    m_troubled = true;
    // Starting a running timer would begin its interval anew, so frequent refusals could put off
    // the retry again and again.
    if (!m_retry.isActive())
        m_retry.start();
    if (serviceLocator().isRegistered<NotificationService>())
        serviceLocator().get<NotificationService>()->showStatusNotification(message, NotificationType::storageNotAvailable);
}

void InvoiceStore::allClear()
{
    m_troubled = false;
    m_retry.stop();
    Logger::info("[InvoiceStore] invoices can be stored again");
    if (serviceLocator().isRegistered<NotificationService>())
        serviceLocator().get<NotificationService>()->clearStatusNotification(NotificationType::storageNotAvailable);
}

} // namespace korvena
