#include "services/store/signing_recovery.h"

#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_result.h"
#include "services/card/secure_element_service.h"
#include "services/store/card_folder.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/system/log_to_error_log.h"
#include "services/store/invoice_store.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/store/signing_journal.h"
#include "utils/async_lock.h"
#include "utils/json_writer.h"
#include "utils/error_handler.h"
#include "utils/logger.h"
#include "utils/off_loop.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <set>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

AsyncLock &recoveryTurn()
{
    static AsyncLock lock;
    return lock;
}

// A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
QCoro::Task<> runDone(std::shared_ptr<SigningJournal> journal, std::string entryId)
{
    return runOffLoop([journal, entryId] { journal->recordDone(entryId); });
}

QCoro::Task<> runAnswered(std::shared_ptr<SigningJournal> journal, std::string entryId, Bytes data)
{
    return runOffLoop([journal, entryId, data] {
        journal->recordAnswer(entryId, ApduResponse(data, 0x90, 0x00));
        journal->sync();
    });
}

QCoro::Task<> runCounter(std::shared_ptr<SigningJournal> journal, std::int64_t counter)
{
    return runOffLoop([journal, counter] { journal->recordCounter(counter); });
}

// Stored under its request id; a file there of another invoice (the id used again) does not count.
bool isStored(const QString &uidFolder, const std::string &requestId, const std::string &invoiceNumber)
{
    QFile file(uidFolder + u"/response/"_s + QString::fromStdString(requestId) + u".json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        return parseJson(file.readAll().toStdString())["result"].value("invoiceNumber", "") == invoiceNumber;
    } catch (const std::exception &) {
        return false;
    }
}

// The card echoes the signing request's taxpayer, buyer, types and total, and dates its answer
// by its own clock, a moment after the intent.
bool echoes(const SignInvoiceResult &signing, const SigningIntent &intent)
{
    return signing.buyerId.value_or("") == intent.request.buyerId.value_or("")
           && std::optional(signing.invoiceType) == intent.request.invoiceType
           && std::optional(signing.transactionType) == intent.request.transactionType
           && std::abs(signing.totalAmount - intent.totalAmount) < 0.00005;
}

std::int64_t millisecondsApart(const SignInvoiceResult &signing, const SigningIntent &intent)
{
    return std::abs(signing.sdcDateTime.millisecondsSinceEpoch() - intent.signingTime.millisecondsSinceEpoch());
}

// Without a counter to go by, only a signing this close to the intent is taken for it.
constexpr std::int64_t closeEnoughMs = 120 * 1000;

// The intent that the card's last signing is, if any: what the card echoes must match, and of
// several such the one nearest in time is it. With the counter before it known, the card's
// counter must follow it.
std::optional<SigningIntent> signedIntent(const SignInvoiceResult &signing, const std::vector<SigningIntent> &open,
                                          std::optional<std::int64_t> known)
{
    if (known && signing.totalCounter != *known + 1)
        return std::nullopt;
    std::optional<SigningIntent> nearest;
    for (const SigningIntent &intent : open) {
        if (!echoes(signing, intent))
            continue;
        if (!known && millisecondsApart(signing, intent) > closeEnoughMs)
            continue;
        if (!nearest || millisecondsApart(signing, intent) < millisecondsApart(signing, *nearest))
            nearest = intent;
    }
    return nearest;
}

// One answered signing stored as the invoice road stores it.
QCoro::Task<> complete(std::shared_ptr<SigningJournal> journal, SigningIntent intent, Bytes answer)
{
    const QString &uidFolder = journal->uidFolder();
    std::optional<InvoiceService::SignedInvoice> made;
    std::optional<Environment> environment;
    std::exception_ptr failure;
    if (intent.askedOf) {
        // Taken over from another card's session: built as this folder's card builds its own.
        const std::optional<Environment> configured = SigningRecovery::configuredEnvironmentOf(uidFolder);
        if (!configured) {
            Logger::warning("[SigningRecovery] " + intent.requestId + ", signed by " + intent.uid
                            + " in the session of " + *intent.askedOf
                            + ", stays journaled until the card's folder is configured");
            co_return;
        }
        intent = intent.under(*configured);
    }
    try {
        const SignInvoiceResult signing =
            SignInvoiceResult::buildFrom(intent.taxGroupRevision, answer, intent.taxCategories);
        environment = intent.environment(uidFolder);
        made = InvoiceService::assemble(intent.request, signing, *environment);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // It would fail the same way at every start.
        ErrorLogDetails details;
        details.level = ErrorLogLevel::critical;
        details.metadata = Json{{"requestId", intent.requestId}};
        std::string message = "Signed invoice not rebuilt from the signing journal: " + exceptionText(failure);
        co_await logToErrorLog("AUDIT_ERROR", std::move(message), std::move(details));
        co_await runDone(journal, intent.entryId);
        co_return;
    }
    if (!CardFolder::isSafeFileId(intent.requestId)
        || isStored(uidFolder, intent.requestId, made->invoice.result.invoiceNumber)) {
        // Stored before the stop (a package that did not follow is mended with the folder), or
        // never storable (its failure was told when it was signed).
        co_await runDone(journal, intent.entryId);
        co_return;
    }
    Logger::info("[SigningRecovery] storing the signed invoice " + made->invoice.result.invoiceNumber + " of "
                 + intent.requestId + " from the signing journal");
    // The store has it from here: kept and written again when the disk refuses it.
    journal->markStoring(intent.entryId);
    (void)co_await InvoiceStore::instance().store(made->invoice, intent.requestId, *environment, made->imageUrl,
                                                  intent.entryId);
}

QCoro::Task<> completeAll(std::shared_ptr<SigningJournal> journal)
{
    for (SigningJournal::Left &left : journal->leftOver())
        if (left.answer)
            co_await complete(journal, std::move(left.intent), std::move(*left.answer));
}

QCoro::Task<> tellGap(std::int64_t cardCounter, std::optional<std::int64_t> known, std::string uid)
{
    const std::string knownText = known ? std::to_string(*known) : std::string("none");
    const std::string message = "The card " + uid + " has signed invoices that are stored nowhere: its total counter is "
                                + std::to_string(cardCounter) + ", the last stored or journaled " + knownText;
    Logger::error("[SigningRecovery] " + message);
    if (serviceLocator().isRegistered<NotificationService>())
        serviceLocator().get<NotificationService>()->showStatusNotification(QString::fromStdString(message),
                                                                            NotificationType::signingsNotStored);
    ErrorLogDetails details;
    details.errorCode = "SIGNINGS_NOT_STORED";
    details.level = ErrorLogLevel::critical;
    details.metadata = Json{{"cardTotalCounter", cardCounter}, {"lastKnownCounter", known ? Json(*known) : Json()}};
    co_await logToErrorLog("FISCALIZATION_ERROR", message, std::move(details));
}

// Signings another card answered in this folder's card's session before a stop: which card it
// was is not known any more, so they stay in the journal for the operator; told once a run.
QCoro::Task<> tellKeptOfAnotherCard(std::shared_ptr<SigningJournal> journal)
{
    static std::set<QString> told;
    const std::size_t kept = journal->keptOfAnotherCard();
    if (kept == 0 || !told.insert(journal->uidFolder()).second)
        co_return;
    const std::string message = "The signing journal " + journal->path().toStdString() + " keeps "
                                + std::to_string(kept) + " signing(s) that a card swapped in unnoticed answered before "
                                "the last stop; the card that signed is not known, so they are stored nowhere";
    Logger::error("[SigningRecovery] " + message);
    ErrorLogDetails details;
    details.errorCode = "SIGNED_BY_ANOTHER_CARD";
    details.level = ErrorLogLevel::critical;
    details.metadata = Json{{"journal", journal->path().toStdString()}, {"signings", kept}};
    co_await logToErrorLog("FISCALIZATION_ERROR", message, std::move(details));
}

} // namespace

std::optional<Environment> SigningRecovery::configuredEnvironmentOf(const QString &uidFolder)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    if (!env->hasEnvironment() || env->currentEnv().uidFolder != uidFolder || !env->isEnvInitialized())
        return std::nullopt;
    Environment environment = env->currentEnv();
    if (environment.verificationUrl.empty() || environment.deviceSerialNumber.empty())
        return std::nullopt;
    return environment;
}

QCoro::Task<bool> SigningRecovery::hasLeftOver(QString uidFolder)
{
    const std::shared_ptr<SigningJournal> journal = co_await SigningJournal::ofFolder(uidFolder);
    co_return journal->hasLeftOver();
}

QCoro::Task<bool> SigningRecovery::isUnsettled(std::string requestId)
{
    try {
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        // Read here, as the card's start may not have read it yet.
        if (const std::optional<QString> folder = env->uidFolder()) {
            const std::shared_ptr<SigningJournal> journal = co_await SigningJournal::ofFolder(*folder);
            // Only the card can say what it signed; without its PIN it cannot.
            if (journal->holdsUnsettled(requestId) && journal->hasLeftOver() && env->hasEnvironment()
                && env->currentEnv().uidFolder == *folder && env->currentEnv().isComplete()) {
                const Environment environment = env->currentEnv();
                co_await settle(environment);
            }
        }
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "SigningRecovery.isUnsettled");
    }
    for (const std::shared_ptr<SigningJournal> &journal : SigningJournal::loaded())
        if (journal->holdsUnsettled(requestId))
            co_return true;
    co_return false;
}

QCoro::Task<> SigningRecovery::completeAnswered(QString uidFolder)
{
    try {
        const AsyncLock::Guard turn = co_await recoveryTurn().lock();
        const std::shared_ptr<SigningJournal> journal = co_await SigningJournal::ofFolder(uidFolder);
        co_await completeAll(journal);
        co_await tellKeptOfAnotherCard(journal);
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "SigningRecovery.completeAnswered");
    }
}

QCoro::Task<> SigningRecovery::settle(Environment environment, bool always)
{
    try {
        const AsyncLock::Guard turn = co_await recoveryTurn().lock();
        const std::shared_ptr<SigningJournal> journal = co_await SigningJournal::ofFolder(environment.uidFolder);
        co_await completeAll(journal);
        std::vector<SigningIntent> open;
        for (SigningJournal::Left &left : journal->leftOver())
            if (!left.answer)
                open.push_back(std::move(left.intent));
        if (open.empty() && !always)
            co_return;

        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        // Only the card these signings were meant for can say what it signed.
        if (!card->secureElement() || card->secureElement()->certData.serialNumber != std::optional(environment.uid))
            co_return;
        const std::optional<Bytes> last = co_await card->readLastInvoiceAnswer();
        std::optional<std::int64_t> known = journal->highestCounter();
        if (!known) {
            // A journal new to this folder: the stored invoices know the counter.
            try {
                if (const std::optional<Invoice> stored = co_await InvoiceService::instance().getLastSignedInvoice())
                    known = stored->result.totalCounter;
            } catch (...) {
                Logger::warning("[SigningRecovery] no stored invoice read: " + exceptionText(std::current_exception()));
            }
        }
        std::optional<SigningIntent> signedOne;
        std::int64_t cardCounter = 0;
        if (last) {
            const SignInvoiceResult signing = SignInvoiceResult::buildFrom(0, *last, {});
            cardCounter = signing.totalCounter;
            signedOne = signedIntent(signing, open, known);
        }
        for (const SigningIntent &intent : open) {
            if (signedOne && intent.entryId == signedOne->entryId)
                continue;
            Logger::info("[SigningRecovery] " + intent.requestId + " was not signed by the card");
            co_await runDone(journal, intent.entryId);
        }
        if (signedOne) {
            Logger::info("[SigningRecovery] " + signedOne->requestId + " was signed by the card as invoice "
                         + std::to_string(cardCounter));
            co_await runAnswered(journal, signedOne->entryId, *last);
            co_await complete(journal, *signedOne, *last);
        } else if (last && known && cardCounter > *known) {
            co_await tellGap(cardCounter, known, environment.uid);
            co_await runCounter(journal, cardCounter);
        } else if ((last || known) && !journal->highestCounter()) {
            // A journal new to the folder starts from the highest counter known for its card: the
            // first sale takes it from here, not from the stored invoices. A card whose counter is
            // below the stored one is not the card they were signed by.
            co_await runCounter(journal, std::max(cardCounter, known.value_or(0)));
        }
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "SigningRecovery.settle");
    }
}

} // namespace korvena
