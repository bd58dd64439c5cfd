/*
 * Brings signings that a swapped-in card answered from the journals of the sessions they were made
 * in to the folder of the card now read. takeOver walks the journals loaded in this process and,
 * for each fitting entry, writes the new journal, settles the old one and reports the move.
 * Storing comes last, in one call to SigningRecovery, which finds the entries in that folder's
 * journal.
 */
#include "services/store/signings_of_another_card.h"

#include "models/se/sign_invoice_result.h"
#include "services/taxcore/invoice_service.h"
#include "services/store/signing_journal.h"
#include "services/store/signing_recovery.h"
#include "services/system/log_to_error_log.h"
#include "utils/async_lock.h"
#include "utils/error_handler.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"

namespace korvena {

namespace {

// One lock for the process: without it a second run could list an entry the first is still moving,
// and journal it twice. It stays held while completeAnswered waits for the recovery lock; recovery
// does not ask for this one.
AsyncLock &takeOverTurn()
{
    static AsyncLock lock;
    return lock;
}

// A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
// Journaled under the card that answered before it is settled under the one it was asked of, so
// that a stop between the two leaves it in both journals rather than in none.
QCoro::Task<> moveEntry(std::shared_ptr<SigningJournal> from, std::shared_ptr<SigningJournal> to,
                        SigningIntent intent, Bytes answer)
{
    // When recordTakenOver throws, recordDone is not reached and the entry stays in the old
    // journal.
    return runOffLoop([from, to, intent, answer] {
        to->recordTakenOver(intent, answer);
        from->recordDone(intent.entryId);
    });
}

QCoro::Task<> tellTakenOver(const SigningIntent &intent, std::int64_t totalCounter, bool configured)
{
    std::string message = "Invoice signed by a card swapped in unnoticed (UID " + intent.uid + ", total counter "
                          + std::to_string(totalCounter) + ") in the session of the card " + intent.askedOf.value_or("")
                          + ": its point of sale was answered with an error; it is journaled under the card that signed it";
    message += configured ? " and stored in its folder"
                          : ", to be stored once that card's folder is configured (no environment parameters yet)";
    Logger::warning("[SigningsOfAnotherCard] " + message);
    ErrorLogDetails details;
    details.errorCode = "SIGNED_BY_ANOTHER_CARD";
    details.level = ErrorLogLevel::warning;
    details.metadata = Json{{"requestId", intent.requestId},
                            {"uid", intent.uid},
                            {"askedOf", intent.askedOf ? Json(*intent.askedOf) : Json(nullptr)},
                            {"totalCounter", totalCounter}};
    co_await logToErrorLog("FISCALIZATION_ERROR", std::move(message), std::move(details));
}

} // namespace

QCoro::Task<> SigningsOfAnotherCard::takeOver(Environment environment)
{
    try {
        const AsyncLock::Guard turn = co_await takeOverTurn().lock();
        std::shared_ptr<SigningJournal> own;
        // Both loops run over lists returned by value, so settling an entry below does not disturb
        // them.
        for (const std::shared_ptr<SigningJournal> &journal : SigningJournal::loaded()) {
            if (journal->uidFolder() == environment.uidFolder)
                continue;
            for (SigningJournal::Left &left : journal->answeredByAnotherCard()) {
                // The card the signing was asked of did not give that answer.
                if (left.intent.uid == environment.uid || !left.answer)
                    continue;
                // Opened at the first entry to move; still null after the loops, it means there is
                // nothing to store.
                if (!own)
                    own = co_await SigningJournal::ofFolder(environment.uidFolder);
                const SigningIntent intent = left.intent.takenOverBy(environment);
                co_await moveEntry(journal, own, intent, *left.answer);
                // Used for the report only: a counter that cannot be read is told as 0.
                const std::int64_t counter = SignInvoiceResult::totalCounterIn(*left.answer).value_or(0);
                co_await tellTakenOver(intent, counter, SigningRecovery::configuredEnvironmentOf(environment.uidFolder).has_value());
            }
        }
        if (own)
            co_await SigningRecovery::completeAnswered(environment.uidFolder);
    } catch (...) {
        // A failure ends the whole run; entries already moved are left over in their new journal,
        // where a later completeAnswered or settle finds them.
        ErrorHandler::logError(std::current_exception(), "SigningsOfAnotherCard.takeOver");
    }
}

} // namespace korvena
