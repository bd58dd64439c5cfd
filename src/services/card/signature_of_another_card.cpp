/*
 * Leaves a trace of a signature given by another card than the session's: a warning in the log
 * first, then an error-log entry with the same message and the counters as metadata, written by a
 * detached task.
 */
#include "services/card/signature_of_another_card.h"

#include "services/service_locator.h"
#include "services/system/error_log_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

namespace korvena {

namespace {

// Takes its arguments by value: the coroutine may still be suspended after the caller has
// returned, when references to the caller's locals would dangle.
QCoro::Task<> writeEntry(std::string message, Json metadata)
{
    const std::shared_ptr<ErrorLogService> log = co_await serviceLocator().getAsync<ErrorLogService>();
    ErrorLogDetails details;
    details.level = ErrorLogLevel::error;
    details.metadata = std::move(metadata);
    co_await log->logError("APDU_ERROR", std::move(message), std::move(details));
}

} // namespace

void recordSignatureOfAnotherCard(const AnsweringCard &card, const SignInvoiceResult &answer)
{
    const std::string uid = card.uid.value_or("not read");
    const std::string message = "Invoice signed by a card swapped in unnoticed (UID " + uid + ", total counter "
                                + std::to_string(answer.totalCounter) + "); not answered or stored as the card read before";
    Logger::warning("[SecureElementService] " + message);
    // An unread UID or TIN is stored as null here, whereas the message text says "not read" for
    // the UID.
    Json metadata = {{"uid", card.uid ? Json(*card.uid) : Json(nullptr)},
                     {"tin", card.tin ? Json(*card.tin) : Json(nullptr)},
                     {"answerTin", answer.tin},
                     {"totalCounter", answer.totalCounter},
                     {"transactionTypeCounter", answer.transactionTypeCounter}};
    // Without a registered error log, the warning above is the only record.
    if (serviceLocator().isRegistered<ErrorLogService>())
        startDetached(writeEntry(message, std::move(metadata)), "SecureElementService.recordSignatureOfAnotherCard");
}

} // namespace korvena
