/*
 * Converts an invoice to and from a JSON object with two members, and supplies that JSON's bytes
 * for the audit package. A change to toJson therefore also changes what gets encrypted.
 */
#include "models/taxcore/invoice.h"

#include "models/exceptions/app_exception.h"
#include "utils/json_fields.h"

namespace korvena {

Json Invoice::toJson() const
{
    return Json{{"request", request.toJson()}, {"result", result.toJson()}};
}

Invoice Invoice::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "Invoice");
    const Json *request = JsonFields::member(json, "request");
    const Json *result = JsonFields::member(json, "result");
    // The pointer is tested before it is used, so a missing key and a value of the wrong type end
    // in the same message.
    if (!request || !request->is_object())
        throw FormatException("Invoice: \"request\" must be an object");
    if (!result || !result->is_object())
        throw FormatException("Invoice: \"result\" must be an object");
    return {InvoiceRequest::fromJson(*request), InvoiceResult::fromJson(*result)};
}

Bytes Invoice::auditData() const
{
    try {
        const std::string text = writeJson(toJson());
        return Bytes(text.begin(), text.end());
    } catch (const std::exception &e) {
        throw GeneralException("Failed to prepare audit data: " + exceptionText(e));
    }
}

} // namespace korvena
