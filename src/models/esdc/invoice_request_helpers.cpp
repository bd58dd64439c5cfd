/*
 * Works out how much tax is contained in the prices of the invoice lines and returns one total per
 * label. The rates of the applicable tax group are first sorted into three tables by kind of tax.
 * Each line is then unwrapped from the outside in: fixed amounts per quantity come off first, then
 * taxes on the total, then taxes on the net. The rounded parts add up per label across lines, and
 * the tables are consulted again to describe each sum.
 */
#include "models/esdc/invoice_request_helpers.h"

#include "models/esdc/invoice_request.h"
#include "models/esdc/tax_category_type.h"
#include "models/esdc/tax_config.h"
#include "models/exceptions/app_exception.h"
#include "utils/extensions.h"
#include "utils/text.h"

#include <cmath>
#include <unordered_map>

namespace korvena {

namespace {

// The pointers refer to strings inside the tax group, so an entry must not outlive it; results
// take copies.
struct RateEntry
{
    const std::string *label; // as configured
    const std::string *categoryName;
    int categoryType;
    double rate;
    int orderId;
};

// Keyed by the upper-cased label: item labels are matched the way validation compares them,
// so a label sent in other case is taxed instead of being signed without its tax.
using RateTable = std::unordered_map<std::string, RateEntry>;

const RateEntry *find(const RateTable &table, const std::string &key)
{
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

struct LabelSum
{
    std::string key;
    double sum = 0;
};

// A linear search keeps the labels in the order they first earned tax. The reference is good only
// until the next call, which may grow the vector and move its entries.
double &sumOf(std::vector<LabelSum> &sums, const std::string &key)
{
    for (LabelSum &entry : sums) {
        if (entry.key == key)
            return entry.sum;
    }
    sums.push_back({key, 0});
    return sums.back().sum;
}

} // namespace

namespace InvoiceRequestHelpers {

// The lines come from items, not from request.items; the request supplies just the referent
// document date, which selects the rates that applied then. Without that date the current ones are
// used, and without a group the result is empty.
TaxCalculationResult calculateTaxes(const InvoiceRequest &request, const std::vector<InvoiceItem> &items,
                                    const TaxConfig &taxConfig)
{
    using DoubleExtension::halfRoundUp4;
    const std::optional<TaxRateGroup> group =
        taxConfig.getActiveTaxRateGroup(request.referentDocumentDT ? *request.referentDocumentDT : DateTime::now());
    if (!group)
        return {};

    RateTable taxOnNet;
    RateTable taxOnTotal;
    RateTable amountPerQuantity;
    for (const TaxCategory &category : group->taxCategories) {
        RateTable *table = nullptr;
        switch (taxCategoryTypeFromValue(category.categoryType)) {
        case TaxCategoryType::taxOnNet: table = &taxOnNet; break;
        case TaxCategoryType::taxOnTotal: table = &taxOnTotal; break;
        case TaxCategoryType::amountPerQuantity: table = &amountPerQuantity; break;
        }
        // Within one table a later rate with the same upper-cased label replaces the earlier one.
        for (const TaxRate &rate : category.taxRates)
            (*table)[toUpper(rate.label)] = {&rate.label, &category.name, category.categoryType, rate.rate, category.orderId};
    }

    std::vector<LabelSum> sums;
    std::vector<std::string> keys;
    for (const InvoiceItem &item : items) {
        // A line without a total, quantity or label adds no tax and raises no error.
        if (!item.totalAmount || !item.quantity || !item.labels || item.labels->empty())
            continue;
        const double total = *item.totalAmount;
        const double quantity = *item.quantity;
        keys.clear();
        for (const std::string &label : *item.labels)
            keys.push_back(toUpper(label));

        double fixed = 0;
        double onTotalRates = 0;
        for (const std::string &key : keys) {
            if (const RateEntry *entry = find(amountPerQuantity, key))
                fixed += entry->rate * quantity;
            if (const RateEntry *entry = find(taxOnTotal, key))
                onTotalRates += entry->rate;
        }
        // Prices include tax, so the rates are divided out. For a total of 140, quantity 2, a
        // fixed amount of 4 per unit and 10 % on the total: (140 - 8) / 1.1 = 120, of which 12 is
        // the tax on the total.
        const double base = (total - fixed) / (onTotalRates / 100 + 1);
        for (const std::string &key : keys) {
            if (const RateEntry *entry = find(taxOnTotal, key))
                sumOf(sums, key) += halfRoundUp4(base * entry->rate / 100);
        }
        for (const std::string &key : keys) {
            if (const RateEntry *entry = find(amountPerQuantity, key))
                sumOf(sums, key) += halfRoundUp4(quantity * entry->rate);
        }
        double onNetRates = 0;
        for (const std::string &key : keys) {
            if (const RateEntry *entry = find(taxOnNet, key))
                onNetRates += entry->rate;
        }
        // Continuing with 20 % on the net: 120 / 1.2 = 100, and the tax is 20. The parts 100 + 20
        // + 12 + 8 give back the 140.
        const double net = base / (onNetRates / 100 + 1);
        for (const std::string &key : keys) {
            if (const RateEntry *entry = find(taxOnNet, key))
                sumOf(sums, key) += halfRoundUp4(net * entry->rate / 100);
        }
    }

    TaxCalculationResult result;
    result.taxItems.reserve(sums.size());
    for (const LabelSum &entry : sums) {
        // A key enters sums only after being found in a table, so one of these three lookups
        // succeeds. A label present in several tables has one combined sum, described by the first
        // match in this order.
        const RateEntry *rate = find(taxOnNet, entry.key);
        if (!rate)
            rate = find(taxOnTotal, entry.key);
        if (!rate)
            rate = find(amountPerQuantity, entry.key);
        TaxItem item;
        item.label = *rate->label;
        item.rate = rate->rate;
        // Each part was rounded already, but adding doubles can leave stray digits, so the sum is
        // rounded once more.
        item.amount = halfRoundUp4(entry.sum);
        item.categoryType = rate->categoryType;
        item.categoryName = *rate->categoryName;
        item.orderId = rate->orderId;
        result.taxItems.push_back(std::move(item));
    }
    return result;
}

} // namespace InvoiceRequestHelpers

} // namespace korvena
