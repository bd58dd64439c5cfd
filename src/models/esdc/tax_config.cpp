#include "models/esdc/tax_config.h"

#include "models/esdc/tax_item.h"
#include "models/exceptions/app_exception.h"
#include "utils/json_fields.h"

#include <charconv>
#include <limits>
#include <tuple>

namespace korvena {

namespace {

int requiredInt(const Json &json, std::string_view key)
{
    const std::int64_t value = JsonFields::requiredInteger(json, key);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw FormatException("Value of \"" + std::string(key) + "\" is out of range");
    return static_cast<int>(value);
}

std::optional<int> optionalInt(const Json &json, std::string_view key)
{
    const std::optional<std::int64_t> value = JsonFields::optionalInteger(json, key);
    if (value && (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()))
        throw FormatException("Value of \"" + std::string(key) + "\" is out of range");
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

template<typename T>
Json optionalJson(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

using Day = std::tuple<int, int, int>;

Day dayOf(const DateTime &value)
{
    const DateTime::Fields f = value.fields();
    return {f.year, f.month, f.day};
}

} // namespace

TaxRate TaxRate::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax rate");
    return {JsonFields::requiredText(json, "label"), JsonFields::requiredDouble(json, "rate")};
}

Json TaxRate::toJson() const
{
    return Json{{"label", label}, {"rate", rate}};
}

TaxCategory TaxCategory::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax category");
    TaxCategory category;
    category.name = JsonFields::requiredText(json, "name");
    category.categoryType = requiredInt(json, "categoryType");
    category.orderId = requiredInt(json, "orderId");
    for (const Json &rate : JsonFields::requiredArray(json, "taxRates"))
        category.taxRates.push_back(TaxRate::fromJson(rate));
    return category;
}

Json TaxCategory::toJson() const
{
    Json rates = Json::array();
    for (const TaxRate &rate : taxRates)
        rates.push_back(rate.toJson());
    return Json{{"name", name}, {"categoryType", categoryType}, {"orderId", orderId}, {"taxRates", std::move(rates)}};
}

TaxRateGroup TaxRateGroup::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax rate group");
    TaxRateGroup group;
    group.validFrom = DateTime::parse(JsonFields::requiredText(json, "validFrom"));
    group.groupId = JsonFields::requiredInteger(json, "groupId");
    for (const Json &category : JsonFields::requiredArray(json, "taxCategories"))
        group.taxCategories.push_back(TaxCategory::fromJson(category));
    return group;
}

Json TaxRateGroup::toJson() const
{
    Json categories = Json::array();
    for (const TaxCategory &category : taxCategories)
        categories.push_back(category.toJson());
    return Json{{"validFrom", validFrom.toIso8601()}, {"groupId", groupId}, {"taxCategories", std::move(categories)}};
}

std::string TaxRateGroup::displayAllRates() const
{
    std::string out;
    for (const TaxCategory &category : taxCategories) {
        for (const TaxRate &rate : category.taxRates) {
            // to_chars keeps the point whatever the process locale is.
            char buffer[400];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, rate.rate, std::chars_format::fixed, 2).ptr;
            out += rate.label;
            out += " (";
            out.append(buffer, end);
            out += "%) | ";
            out += category.name;
            out += '\n';
        }
    }
    return out;
}

std::optional<TaxRateGroup> TaxConfig::getActiveTaxRateGroup(std::optional<DateTime> validFrom) const
{
    const Day reference = dayOf(validFrom ? *validFrom : DateTime::now());
    const TaxRateGroup *kept = nullptr;
    Day keptDay;
    for (const TaxRateGroup &group : taxRateGroups) {
        const Day day = dayOf(group.validFrom);
        if (day > reference)
            continue;
        if (!kept || !(keptDay > day)) {
            kept = &group;
            keptDay = day;
        }
    }
    return kept ? std::optional<TaxRateGroup>(*kept) : std::nullopt;
}

TaxConfig TaxConfig::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax configuration");
    TaxConfig config;
    for (const Json &group : JsonFields::requiredArray(json, "taxRateGroups"))
        config.taxRateGroups.push_back(TaxRateGroup::fromJson(group));
    return config;
}

Json TaxConfig::toJson() const
{
    Json groups = Json::array();
    for (const TaxRateGroup &group : taxRateGroups)
        groups.push_back(group.toJson());
    return Json{{"taxRateGroups", std::move(groups)}};
}

TaxItem TaxItem::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax item");
    TaxItem item;
    item.label = JsonFields::optionalText(json, "label");
    item.rate = JsonFields::optionalDouble(json, "rate");
    item.amount = JsonFields::optionalDouble(json, "amount");
    item.categoryType = optionalInt(json, "categoryType");
    item.orderId = optionalInt(json, "orderId");
    item.categoryName = JsonFields::optionalText(json, "categoryName");
    return item;
}

Json TaxItem::toJson() const
{
    return Json{{"label", optionalJson(label)},
                {"rate", optionalJson(rate)},
                {"amount", optionalJson(amount)},
                {"categoryType", optionalJson(categoryType)},
                {"categoryName", optionalJson(categoryName)}};
}

} // namespace korvena
