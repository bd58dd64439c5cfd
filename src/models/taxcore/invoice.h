#pragma once

#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_result.h"
#include "utils/bytes.h"
#include "utils/json_writer.h"

namespace korvena {

// One fiscalized invoice: the request and its signed result, as stored in "response".
struct Invoice
{
    InvoiceRequest request;
    InvoiceResult result;

    [[nodiscard]] Json toJson() const;
    // Both keys must hold objects; throws FormatException.
    [[nodiscard]] static Invoice fromJson(const Json &json);

    // The UTF-8 bytes of the compact JSON text of toJson(), exactly as the invoice is stored; what
    // the audit package encrypts. Throws GeneralException "Failed to prepare audit data: ...".
    [[nodiscard]] Bytes auditData() const;
};

} // namespace korvena
