#pragma once

#include "models/esdc/invoice_type.h"
#include "utils/json_writer.h"

#include <optional>

namespace korvena {

// JSON form of an invoice type: read from a wire number or a name in any case, written as its JSON name.
struct InvoiceTypeConverter
{
    // Null gives no value; throws ArgumentError for unknown values and other JSON types.
    [[nodiscard]] static std::optional<InvoiceType> fromJson(const Json &value);
    [[nodiscard]] static Json toJson(std::optional<InvoiceType> value);
};

} // namespace korvena
