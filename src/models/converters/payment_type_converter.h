#pragma once

#include "models/esdc/payment_type.h"
#include "utils/json_writer.h"

#include <optional>

namespace korvena {

// JSON form of a payment type: read from a wire number or a name in any case ("wire_transfer" too),
// written as its JSON name.
struct PaymentTypeConverter
{
    // Null gives no value; throws ArgumentError for unknown values and other JSON types.
    [[nodiscard]] static std::optional<PaymentType> fromJson(const Json &value);
    [[nodiscard]] static Json toJson(std::optional<PaymentType> value);
};

} // namespace korvena
