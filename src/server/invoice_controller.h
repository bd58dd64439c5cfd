#pragma once

#include "server/api_request.h"
#include "server/api_response.h"
#include "utils/request_id.h"

#include <QCoroTask>
#include <QString>

namespace korvena {

// The invoice routes under "/api/v3/". Keeps nothing between requests; the stored invoices come
// from the one InvoiceService.
class InvoiceController
{
public:
    // POST /invoices: checks, intake and validation, signing on the card; 200 with the result and
    // the effective request id (the client's, or a generated one when it sent none or an empty one).
    // A request id whose signing is not settled yet is refused first (503, Retry-After).
    [[nodiscard]] static QCoro::Task<ApiResponse> createInvoice(ApiRequest request);
    // GET /invoices/last: the newest stored invoice (request and result); 200 without a body when none.
    [[nodiscard]] static QCoro::Task<ApiResponse> getLastInvoice(ApiRequest request);
    // GET /invoices/<invoiceId>: the signed result of a stored invoice, the id matched without
    // regard to case; 200 without a body when none; 503 with Retry-After while a signing under
    // the id is not settled.
    [[nodiscard]] static QCoro::Task<ApiResponse> getInvoiceByRefNumber(ApiRequest request);
};

} // namespace korvena
