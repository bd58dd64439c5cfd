#pragma once

#include "models/esdc/transaction_type.h"
#include "utils/json_writer.h"

#include <optional>

namespace korvena {

// JSON form of a transaction type: read from a wire number or a name in any case, written as its JSON name.
struct TransactionTypeConverter
{
    // Null gives no value; throws ArgumentError for unknown values and other JSON types.
    [[nodiscard]] static std::optional<TransactionType> fromJson(const Json &value);
    [[nodiscard]] static Json toJson(std::optional<TransactionType> value);
};

} // namespace korvena
