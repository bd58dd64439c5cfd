/*
 * Converts a tax category type from its wire number and into its diagnostic text.
 */
#include "models/esdc/tax_category_type.h"

#include "models/exceptions/app_exception.h"

namespace korvena {

TaxCategoryType taxCategoryTypeFromValue(std::int64_t value)
{
    // Tested as a 64-bit value before the cast, so 4294967296 is refused and not cut down to 0.
    if (value < 0 || value > 2)
        throw ArgumentError("Invalid tax category type value: " + std::to_string(value));
    return static_cast<TaxCategoryType>(value);
}

std::string toString(TaxCategoryType value)
{
    static constexpr const char *names[] = {"taxOnNet", "taxOnTotal", "amountPerQuantity"};
    return std::string("TaxCategoryType.") + names[static_cast<int>(value)];
}

} // namespace korvena
