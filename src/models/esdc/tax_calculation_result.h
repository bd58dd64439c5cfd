/*
 * Carries the computed tax lines of a calculation as one value.
 */
#pragma once

#include "models/esdc/tax_item.h"

#include <vector>

namespace korvena {

struct TaxCalculationResult
{
    std::vector<TaxItem> taxItems;
};

} // namespace korvena
