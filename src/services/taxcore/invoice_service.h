#pragma once

#include "models/data/environment.h"
#include "models/se/sign_invoice_result.h"
#include "models/taxcore/invoice.h"
#include "services/system/error_log_service.h"
#include "utils/loop_handoff.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>

namespace korvena {

// Fiscalizes invoices and answers for the stored ones. One process-wide instance; it keeps no
// state and finds the other services in the registry at each use.
class InvoiceService
{
public:
    [[nodiscard]] static InvoiceService &instance();

    // Time gate, signing on the card, the result, and the invoice and its package on disk; then
    // the result. Failures are recorded as "INVOICE_REQUEST_FAILED" and passed on.
    [[nodiscard]] QCoro::Task<InvoiceResult> fiscalizeInvoice(InvoiceRequest request, std::string requestId);
    // The card's amount status into the application state; never fails.
    [[nodiscard]] QCoro::Task<> refreshAmountStatus();

    // The sample invoice of the environment's tax configuration, fiscalized like any other and
    // tracked as "test_invoice"; the fiscalization's failure is passed on.
    [[nodiscard]] QCoro::Task<InvoiceResult> createTestInvoice();

    // The card's last signed invoice rebuilt into a result; "Env is not initialized" without an
    // environment, the card's ProtocolException when it cannot be read.
    [[nodiscard]] QCoro::Task<InvoiceResult> getLastSignedInvoiceFromCard();

    // The stored invoice with the highest total counter that reads whole, or none; a file that
    // does not is passed over (kept, and logged once). Fails with "Data directory not found"
    // without a card folder. Neither lookup lists the folder or reads a file on the event loop
    // (StoredInvoiceIndex).
    [[nodiscard]] QCoro::Task<std::optional<Invoice>> getLastSignedInvoice();
    // The same for the "response" folder at that path.
    [[nodiscard]] QCoro::Task<std::optional<Invoice>> lastStoredInvoiceIn(QString responseFolder);
    // The stored invoice whose file name less ".json" equals the id, case ignored; none for an id
    // that could not be a stored file name.
    [[nodiscard]] QCoro::Task<std::optional<Invoice>> findInvoice(std::string id);

    // Puts the signed invoice in "response" and its audit package in "outbox" of the environment
    // taken at the start of the fiscalization, each synced to disk, before the caller replies.
    // Never fails: a failed step is recorded as a critical "AUDIT_ERROR", the next one still runs,
    // and what could not be written is kept and written again (InvoiceStore). With an imageUrl the
    // QR image is drawn into the invoice in the same job; gives that image.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> storeSignedInvoice(
        Invoice invoice, std::string requestId, Environment environment,
        std::optional<std::string> imageUrl = std::nullopt);

    // The fiscalization's first step: when the time service does not vouch for the clock, one
    // "FISCALIZATION_ERROR" entry and GeneralException "Time synchronization error: " + status.
    [[nodiscard]] QCoro::Task<> checkTime(InvoiceRequest request, std::string requestId);
    // Its last step on any failure: one "INVOICE_REQUEST_FAILED" entry; the caller rethrows.
    [[nodiscard]] QCoro::Task<> recordFailure(InvoiceRequest request, std::string requestId, std::exception_ptr failure);

    // The stored package delivered at once when the back-end client is ready; the verdict files it:
    // 4 after the proof of audit to "trash", 1 stays, any other to "bad". Never fails: a failure
    // becomes one "AUDIT_ERROR" entry and the package stays in "outbox".
    [[nodiscard]] QCoro::Task<> attemptToSendAuditPackage(std::string invoiceNumber, std::string requestId,
                                                          QString uidFolder);
    // Amount status, start audit, the ".arp" file and the request to the back end.
    [[nodiscard]] QCoro::Task<> createProofOfAudit();

    [[nodiscard]] QCoro::Task<> dispose() { co_return; }

    // The invoice that the card's answer makes, and the URL its QR image is drawn from while it is
    // stored (none when the request wants no image). The one way from a signing to an invoice:
    // the invoice road and the signing journal's completion both take it.
    struct SignedInvoice
    {
        Invoice invoice;
        std::optional<std::string> imageUrl;
    };
    [[nodiscard]] static SignedInvoice assemble(const InvoiceRequest &request, const SignInvoiceResult &signResult,
                                                const Environment &environment);

    // The program is ending: new invoices are refused (2400) from now on.
    void stopIntake();
    [[nodiscard]] bool isIntakeStopped() const { return m_intakeStopped; }
    // Fiscalizations under way, from the intake check to the stored invoice.
    [[nodiscard]] int signingsUnderWay() const { return m_underWay; }

private:
    InvoiceService() = default;

    bool m_intakeStopped = false;
    int m_underWay = 0;
    // What the till is answered: the result, or the failure.
    struct TillAnswer
    {
        std::optional<InvoiceResult> result;
        std::exception_ptr failure;
    };
    // The fiscalization to its end, the till answered through `till`: with the signed result
    // however slow the card, with the coded failure when the card is silent past its session's
    // bound (the signing journal settles that signing later).
    [[nodiscard]] QCoro::Task<> fiscalizeToTheEnd(InvoiceRequest request, std::string requestId,
                                                  LoopHandoff<TillAnswer> till);
};

// The one "STORAGE_ERROR" entry of a stored invoice that does not read whole; never fails.
QCoro::Task<> recordDamagedStoredInvoice(QString path, std::string failure);

} // namespace korvena
