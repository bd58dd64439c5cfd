#pragma once

#include "utils/json_writer.h"

#include <optional>
#include <string>

namespace korvena {

// "1" leaves the QR image, respectively the receipt text, out of the result.
struct InvoiceOptions
{
    std::optional<std::string> omitQRCodeGen;
    std::optional<std::string> omitTextualRepresentation;

    // A non-empty text is kept, an integer becomes its decimal text, anything else is absent.
    [[nodiscard]] static InvoiceOptions fromJson(const Json &json);
    // Only the keys that have a value.
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const InvoiceOptions &, const InvoiceOptions &) = default;
};

} // namespace korvena
