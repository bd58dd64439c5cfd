/*
 * Converts one payment between JSON and its struct, handing the payment type to
 * PaymentTypeConverter in both directions.
 */
#include "models/esdc/invoice_payment.h"

#include "models/converters/payment_type_converter.h"
#include "utils/json_fields.h"

namespace korvena {

InvoicePayment InvoicePayment::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a payment");
    // The braces follow the field order of the struct: amount first, then type.
    return {JsonFields::optionalDouble(json, "amount"), PaymentTypeConverter::fromJson(JsonFields::valueOf(json, "paymentType"))};
}

Json InvoicePayment::toJson() const
{
    return Json{{"amount", JsonFields::optionalJson(amount)}, {"paymentType", PaymentTypeConverter::toJson(paymentType)}};
}

} // namespace korvena
