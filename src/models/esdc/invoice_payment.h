/*
 * Holds one payment of an invoice, an amount and the way it was paid, each of which may be unset.
 */
#pragma once

#include "models/esdc/payment_type.h"
#include "utils/json_writer.h"

#include <optional>

namespace korvena {

struct InvoicePayment
{
    std::optional<double> amount;
    std::optional<PaymentType> paymentType;

    // "paymentType" through PaymentTypeConverter (ArgumentError for unknown values).
    [[nodiscard]] static InvoicePayment fromJson(const Json &json);
    // Both keys are written even when unset.
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const InvoicePayment &, const InvoicePayment &) = default;
};

} // namespace korvena
