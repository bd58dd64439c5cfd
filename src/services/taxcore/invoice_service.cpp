#include "services/taxcore/invoice_service.h"

#include "models/exceptions/app_exception.h"
#include "models/exceptions/error_response.h"
#include "models/exceptions/protocol_exception.h"
#include "models/taxcore/audit_package.h"
#include "data/app_state_manager.h"
#include "models/esdc/card_invoice_result.h"
#include "models/esdc/invoice_result_builder.h"
#include "models/se/sign_invoice_request.h"
#include "models/se/sign_invoice_request_builder.h"
#include "services/card/secure_element_service.h"
#include "services/store/card_folder.h"
#include "services/store/delivered_ledger.h"
#include "services/taxcore/env_service.h"
#include "services/store/invoice_store.h"
#include "services/store/signing_journal.h"
#include "services/store/signing_recovery.h"
#include "utils/detached_task.h"
#include "services/registry/service_locator.h"
#include "services/store/stored_invoice_index.h"
#include "services/system/log_to_error_log.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/taxcore/taxcore_service.h"
#include "services/time_service.h"
#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/request_id.h"
#include "utils/text.h"
#include "services/store/stored_invoice_checkpoint.h"

#include <filesystem>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

Invoice readInvoice(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot open file: " + path.toStdString() + " (" + file.errorString().toStdString() + ")");
    const Json json = parseJson(file.readAll().toStdString());
    return Invoice::fromJson(json);
}

AuditPackage readPackage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot open file: " + path.toStdString() + " (" + file.errorString().toStdString() + ")");
    return AuditPackage::fromJson(parseJson(file.readAll().toStdString()));
}

// What reading a stored file gave: the invoice, or why not.
struct StoredRead
{
    std::optional<Invoice> invoice;
    bool missing = false;
    std::string failure;
};

// Off the event loop. A file that does not read whole is named in the checkpoint, so that no
// later listing offers it again; the note is written on the background thread, after the
// listing and the recovery that write there too.
QCoro::Task<StoredRead> readStoredOffLoop(const QString &path)
{
    return runOffLoop([path] {
        StoredRead read;
        const QFileInfo file(path);
        if (!file.isFile()) {
            read.missing = true;
            return read;
        }
        StoredInvoiceCheckpoint::Entry entry;
        entry.size = file.size();
        std::error_code error;
        entry.modified = std::filesystem::last_write_time(path.toStdString(), error).time_since_epoch().count();
        try {
            if (entry.size > StoredInvoiceIndex::maxInvoiceBytes)
                throw FormatException("Stored invoice too large", std::to_string(entry.size) + " bytes");
            read.invoice = readInvoice(path);
            return read;
        } catch (const std::exception &e) {
            read.failure = exceptionText(e);
        }
        const QString uidFolder = file.dir().absolutePath().section(u'/', 0, -2);
        startOffLoop(
            [uidFolder, name = file.fileName().toStdString(), entry] {
                try {
                    StoredInvoiceCheckpoint::append(uidFolder, {{name, entry}});
                } catch (const std::exception &e) {
                    Logger::warning("[StoredInvoiceCheckpoint] " + exceptionText(e));
                }
            },
            backgroundPool());
        return read;
    });
}

QCoro::Task<Invoice> readInvoiceOffLoop(const QString &path)
{
    return runOffLoop([path] { return readInvoice(path); });
}

Json invoiceMetadata(const std::string &invoiceNumber, const std::string &requestId)
{
    return Json{{"invoiceNumber", invoiceNumber}, {"requestId", requestId}};
}

QString responseFolder()
{
    return serviceLocator().get<EnvService>()->findDestination(DataType::response);
}

// Plain functions: g++ 12 frees lambda captures made inside a coroutine twice.
QCoro::Task<> recordIntent(std::shared_ptr<SigningJournal> journal, SigningIntent intent)
{
    return runOffLoop([journal, intent = std::move(intent)] { journal->recordIntent(intent); });
}

SecureElementService::SignatureAnswered journalAnswer(std::shared_ptr<SigningJournal> journal, std::string entryId)
{
    return [journal = std::move(journal), entryId = std::move(entryId)](const ApduResponse &answer, bool byAnotherCard) {
        journal->recordAnswer(entryId, answer, byAnotherCard);
    };
}

std::function<void()> noteSlowCard(std::string requestId)
{
    return [requestId = std::move(requestId)] {
        Logger::warning("[InvoiceService] the card has not answered the signing of " + requestId
                        + " within its time limit; its point of sale waits for it");
    };
}

// Counts a fiscalization as under way for as long as it lives.
class UnderWay
{
public:
    explicit UnderWay(int &count) : m_count(count) { ++m_count; }
    ~UnderWay() { --m_count; }
    UnderWay(const UnderWay &) = delete;
    UnderWay &operator=(const UnderWay &) = delete;

private:
    int &m_count;
};

} // namespace

InvoiceService &InvoiceService::instance()
{
    static InvoiceService service;
    return service;
}

QCoro::Task<std::optional<Invoice>> InvoiceService::getLastSignedInvoice()
{
    const QString folder = responseFolder();
    co_return co_await lastStoredInvoiceIn(folder);
}

QCoro::Task<std::optional<Invoice>> InvoiceService::lastStoredInvoiceIn(QString folder)
{
    StoredInvoiceIndex &index = StoredInvoiceIndex::instance();
    // Each turn either answers or passes one file over for good, so this ends.
    while (true) {
        co_await index.ensureIndexed(folder);
        const std::optional<QString> path = index.last(folder);
        if (!path)
            co_return std::nullopt;
        StoredRead read = co_await readStoredOffLoop(*path);
        if (read.invoice)
            co_return std::move(read.invoice);
        index.passOver(*path);
        if (!read.missing)
            co_await recordDamagedStoredInvoice(*path, read.failure);
    }
}

QCoro::Task<std::optional<Invoice>> InvoiceService::findInvoice(std::string id)
{
    const QString folder = responseFolder();
    StoredInvoiceIndex &index = StoredInvoiceIndex::instance();
    co_await index.ensureIndexed(folder);
    if (!CardFolder::isSafeFileId(id))
        co_return std::nullopt;
    std::optional<QString> path = index.find(folder, id);
    if (!path) {
        // Put there by hand before this card start: the listing under way knows.
        co_await index.ensureIndexed(folder, true);
        path = index.find(folder, id);
    }
    if (!path)
        co_return std::nullopt;
    co_return co_await readInvoiceOffLoop(*path);
}

QCoro::Task<> recordDamagedStoredInvoice(QString path, std::string failure)
{
    failure = logSafeText(failure);
    const std::string name = QFileInfo(path).fileName().toStdString();
    Logger::warning("[StoredInvoiceIndex] passed over " + path.toStdString() + ": " + failure);
    ErrorLogDetails details;
    details.metadata = Json{{"file", path.toStdString()}};
    std::string category = "STORAGE_ERROR";
    std::string message = "Stored invoice " + name + " does not read whole and is passed over (kept in place): " + failure;
    co_await logToErrorLog(std::move(category), std::move(message), std::move(details));
}

QCoro::Task<std::optional<std::string>> InvoiceService::storeSignedInvoice(Invoice invoice, std::string requestId,
                                                                           Environment environment,
                                                                           std::optional<std::string> imageUrl)
{
    InvoiceStore::Stored stored = co_await InvoiceStore::instance().store(
        std::move(invoice), std::move(requestId), std::move(environment), std::move(imageUrl));
    co_return std::move(stored.verificationQRCode);
}

QCoro::Task<> InvoiceService::attemptToSendAuditPackage(std::string invoiceNumber, std::string requestId,
                                                        QString uidFolder)
{
    std::exception_ptr failure;
    try {
        if (serviceLocator().isRegistered<TaxCoreService>() && serviceLocator().get<TaxCoreService>()->isConfigured()) {
            const QString path = uidFolder + u"/"_s + QString::fromStdString(DataTypeX::name(DataType::outbox))
                               + u"/"_s + QString::fromStdString(invoiceNumber) + u".json"_s;
            // Written by the store just before; without it there is nothing to deliver.
            if (QFileInfo::exists(path)) {
                const AuditPackage package = readPackage(path);
                const AuditPackageResponse reply = co_await serviceLocator().get<TaxCoreService>()->submitAudit(package);
                // Filed in the folder it was read from, whatever card is read by now.
                if (reply.status == AuditPackageResponse::verified) {
                    co_await createProofOfAudit();
                    co_await DeliveredLedger::filePackageOffLoop(uidFolder, invoiceNumber, DataType::trash);
                } else if (reply.status != AuditPackageResponse::retryLater) {
                    co_await DeliveredLedger::filePackageOffLoop(uidFolder, invoiceNumber, DataType::bad);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    OutboxSyncService::endDelivery(invoiceNumber);
    if (!failure)
        co_return;
    ErrorLogDetails details;
    details.stackTrace = "InvoiceService._attemptToSendAuditPackage";
    details.metadata = invoiceMetadata(invoiceNumber, requestId);
    std::string category = "AUDIT_ERROR";
    std::string message = "Failed to create or submit audit package: " + exceptionText(failure);
    co_await logToErrorLog(std::move(category), std::move(message), std::move(details));
}

QCoro::Task<> InvoiceService::createProofOfAudit()
{
    const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
    // One card operation from the amount read to START AUDIT: a signing between them would make the
    // sum differ from the audit's.
    const SecureElementService::AuditStart audit = co_await card->readAmountAndStartAudit();
    const AmountStatus &amount = audit.amount;
    AppStateUpdate update;
    update.isAuditRequired = amount.sum > 0;
    update.amount = QString::fromStdString(amount.displayText());
    AppStateManager::instance().updateAppState(update);

    AuditRequestPayload payload{base64Encode(audit.started), std::to_string(amount.limit), std::to_string(amount.sum)};
    startDetached(serviceLocator().get<EnvService>()->saveAuditRequestPayload(payload), "EnvService.saveAuditRequestPayload");
    (void)co_await serviceLocator().get<TaxCoreService>()->processProofOfAudit(payload);
}

QCoro::Task<> InvoiceService::checkTime(InvoiceRequest request, std::string requestId)
{
    const std::shared_ptr<TimeService> time = serviceLocator().get<TimeService>();
    if (time->validateTime())
        co_return;
    const std::string status = time->getTimeSyncStatusMessage().toStdString();
    ErrorLogDetails details;
    details.errorCode = "TIME_SYNC_FAILED";
    details.requestPayload = writeJson(request.toJson());
    details.metadata = Json{{"requestId", requestId}};
    co_await logToErrorLog("FISCALIZATION_ERROR", "Time synchronization validation failed: " + status, std::move(details));
    throw GeneralException("Time synchronization error: " + status);
}

QCoro::Task<> InvoiceService::recordFailure(InvoiceRequest request, std::string requestId, std::exception_ptr failure)
{
    ErrorLogDetails details;
    details.requestPayload = writeJson(request.toJson());
    details.metadata = Json{{"requestId", requestId}};
    co_await logToErrorLog("INVOICE_REQUEST_FAILED", "Invoice fiscalization failed: " + exceptionText(failure),
                           std::move(details));
}

InvoiceService::SignedInvoice InvoiceService::assemble(const InvoiceRequest &request, const SignInvoiceResult &signResult,
                                                      const Environment &environment)
{
    InvoiceResultBuilder builder;
    builder.withDataButImage(request, signResult, environment);
    SignedInvoice made{Invoice{request, builder.build()}, std::nullopt};
    // The QR image is drawn in the storing job: the sale crosses to the pool once.
    if (InvoiceResultBuilder::wantsImage(request))
        made.imageUrl = made.invoice.result.verificationUrl;
    return made;
}

void InvoiceService::stopIntake()
{
    m_intakeStopped = true;
}

QCoro::Task<InvoiceResult> InvoiceService::fiscalizeInvoice(InvoiceRequest request, std::string requestId)
{
    // The till waits for the card's answer, however slow the card; the fiscalization goes on to
    // its end even when the till's own client has given up and gone.
    LoopHandoff<TillAnswer> till;
    startDetached(fiscalizeToTheEnd(std::move(request), std::move(requestId), till), "InvoiceService.fiscalizeInvoice");
    TillAnswer answer = co_await till;
    if (answer.failure)
        std::rethrow_exception(answer.failure);
    co_return std::move(*answer.result);
}

QCoro::Task<> InvoiceService::fiscalizeToTheEnd(InvoiceRequest request, std::string requestId,
                                                LoopHandoff<TillAnswer> till)
{
    const UnderWay underWay(m_underWay);
    std::exception_ptr failure;
    try {
        // The program is ending: what is under way finishes, nothing new begins.
        if (m_intakeStopped)
            throw ProtocolException(ResponseCode::deviceNotConfigured);
        co_await checkTime(request, requestId);
        // Taken once and used through signing, result and storage, so that a card removal or a
        // restart while the card signs cannot lose the signed invoice.
        const Environment environment = serviceLocator().get<EnvService>()->currentEnv();
        // Nothing is signed that could not be stored: the card counts every signed invoice.
        co_await InvoiceStore::instance().writeWaitingAndCheckRoom(environment.uidFolder, request.items ? request.items->size() : 0,
                                                         requestId);
        const SignInvoiceRequest signRequest = SignInvoiceRequest::builder().withParams(request, environment).build();
        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        // The card that signs is the one whose environment names the invoice and its folder. One
        // taken out or swapped since the gate is refused as the gate refuses a sale without it.
        if (!card->secureElement()
            || card->secureElement()->certData.serialNumber != std::optional<std::string>(environment.uid))
            throw ErrorResponse::noSecureElement();
        // What an earlier stop left is put right before the card signs again, while its last
        // signing can still be told.
        if (co_await SigningRecovery::hasLeftOver(environment.uidFolder))
            co_await SigningRecovery::settle(environment);

        const std::shared_ptr<SigningJournal> journal = co_await SigningJournal::ofFolder(environment.uidFolder);
        // A signature must pass the card's last counter to be this card's: known from what is
        // journaled and stored for it, so that it holds from the first signing after a start. The
        // journal notes every counter of this card and starts from the highest stored one, so the
        // stored invoices, which a start lists for seconds in a large folder, are asked only when
        // the journal knows none.
        if (!card->counters().knows(environment.uid)) {
            std::optional<std::int64_t> last = journal->highestCounter();
            if (!last) {
                try {
                    const QString folder =
                        environment.uidFolder + u"/"_s + QString::fromStdString(DataTypeX::name(DataType::response));
                    if (const std::optional<Invoice> stored = co_await lastStoredInvoiceIn(folder))
                        last = stored->result.totalCounter;
                } catch (...) {
                    Logger::warning("[InvoiceService] the last stored invoice not read: "
                                    + exceptionText(std::current_exception()));
                }
            }
            if (last)
                card->counters().seed(environment.uid, *last);
        }
        const std::string entryId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        std::optional<std::string> unrecorded;
        try {
            // Named: g++ 12 destroys a temporary argument of a co_await'ed call twice.
            SigningIntent intent = SigningIntent::make(entryId, requestId, request, signRequest, environment);
            co_await recordIntent(journal, std::move(intent));
        } catch (...) {
            unrecorded = exceptionText(std::current_exception());
        }
        if (unrecorded) {
            ErrorLogDetails details;
            details.errorCode = "STORAGE_NOT_AVAILABLE";
            details.level = ErrorLogLevel::critical;
            details.metadata = Json{{"requestId", requestId}};
            std::string message = "Invoice storage not available: " + *unrecorded;
            co_await logToErrorLog("FISCALIZATION_ERROR", std::move(message), std::move(details));
            // Nothing was signed; 503 tells the till to try the sale again later.
            throw ProtocolException(ResponseCode::deviceNotConfigured);
        }
        bool stored = false;
        try {
            SecureElementService::SignatureAnswered answered = journalAnswer(journal, entryId);
            // A slow card is waited for: a till told that the sale failed would sell it again.
            auto signing = card->signInvoice(signRequest, std::move(answered), noteSlowCard(requestId));
            const SignInvoiceResult signResult = co_await std::move(signing);
            // Queued on the card at once, so that the card works on it while the result is built and
            // stored rather than after.
            startDetached(refreshAmountStatus(), "InvoiceService._refreshAmountStatus");

            SignedInvoice made = assemble(request, signResult, environment);
            InvoiceResult result = made.invoice.result;
            // The card has counted the invoice: it is on disk before the reply leaves, and delivered
            // to the back end after it. Marked before the package exists, so that no synchronisation
            // submits it while its own delivery runs.
            (void)OutboxSyncService::beginDelivery(result.invoiceNumber);
            InvoiceStore::Stored written = co_await InvoiceStore::instance().store(
                std::move(made.invoice), requestId, environment, std::move(made.imageUrl), entryId);
            stored = true;
            result.verificationQRCode = std::move(written.verificationQRCode);
            startDetached(attemptToSendAuditPackage(result.invoiceNumber, requestId, environment.uidFolder),
                          "InvoiceService._attemptToSendAuditPackage");
            till.handOver(TillAnswer{std::move(result), nullptr});
            co_return;
        } catch (...) {
            // Whether the card signed is settled from the journal and the card later.
            if (!stored)
                journal->markUncertain(entryId);
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    co_await recordFailure(request, requestId, failure);
    till.handOver(TillAnswer{std::nullopt, failure});
}

QCoro::Task<> InvoiceService::refreshAmountStatus()
{
    try {
        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        const AmountStatus amount = co_await card->getAmountStatus();
        // The status record reads the audit flag from the environment's copy of the card: keep
        // it current, or it would deny a pending audit until the card is reinserted.
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        if (env->hasEnvironment() && card->secureElement()) {
            SecureElement element = *card->secureElement();
            element.amountStatus = amount;
            env->setSecureElement(std::move(element));
        }
        AppStateUpdate update;
        update.isAuditRequired = amount.sum > 0;
        update.amount = QString::fromStdString(amount.displayText());
        AppStateManager::instance().updateAppState(update);
    } catch (...) {
        Logger::debug("[InvoiceService._refreshAmountStatus] " + exceptionText(std::current_exception()));
    }
}

QCoro::Task<InvoiceResult> InvoiceService::createTestInvoice()
{
    const QString operation = u"test_invoice"_s;
    AppStateManager &state = AppStateManager::instance();
    state.startOperation(operation, LoadingOperation::invoiceSigning, u"Creating test invoice..."_s, false);
    std::exception_ptr failure;
    try {
        const InvoiceRequest request =
            InvoiceRequest::createTestInvoice(serviceLocator().get<EnvService>()->currentEnv().taxConfig);
        const QString requestId = co_await generateRequestId();
        // Named: g++ 12 destroys a temporary argument of a co_await'ed call twice.
        const std::string id = requestId.toStdString();
        InvoiceResult result = co_await fiscalizeInvoice(request, id);
        state.completeOperation(operation, true);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        state.completeOperation(operation, false, u"Test invoice creation failed"_s);
    } catch (...) {
        Logger::debug("[InvoiceService.createTestInvoice] " + exceptionText(std::current_exception()));
    }
    std::rethrow_exception(failure);
}

QCoro::Task<InvoiceResult> InvoiceService::getLastSignedInvoiceFromCard()
{
    const SignInvoiceResult last = co_await serviceLocator().get<SecureElementService>()->readLastInvoiceFromCard();
    const Environment environment = serviceLocator().get<EnvService>()->currentEnv();
    co_return CardInvoiceResult::build(last, environment);
}

} // namespace korvena
