/*
 * Checks how tax is worked out of gross invoice totals and how the tax configuration is read and
 * chosen. The helpers build a one-group configuration and a request from short lists; the
 * calculation tests pass both to getAppliedTaxCategories and often reduce the result to label and
 * amount pairs. The configuration tests start from JSON text instead and look at group selection
 * by day, strict reading and exact output. Amounts are compared as doubles with no tolerance, so
 * the expected values rely on the rounding done by the calculation.
 */
#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_helpers.h"
#include "models/esdc/invoice_request_methods.h"
#include "models/esdc/tax_config.h"
#include "models/exceptions/app_exception.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using namespace korvena;

namespace {

// One label with its percentage or, for type 2, its amount per unit. In the cases below type 1 is
// taken out of the item total, type 2 is multiplied by the quantity, and type 0 is taken out of
// what those two leave.
struct Rate { const char *label; double rate; int type; };

// Gives each rate a category of its own, with order ids counted from 1 in list order: A then B
// becomes CatA with order 1 and CatB with order 2. The early default start makes the group active
// for requests that carry no referent date.
TaxConfig configOf(std::vector<Rate> rates, const char *validFrom = "2020-01-01T00:00:00Z")
{
    TaxRateGroup group;
    group.validFrom = DateTime::parse(validFrom);
    group.groupId = 7;
    int order = 1;
    for (const Rate &r : rates) {
        group.taxCategories.push_back({std::string("Cat") + r.label, r.type, order++, {{r.label, r.rate}}});
    }
    return TaxConfig{{group}};
}

InvoiceItem item(double total, double quantity, std::vector<std::string> labels)
{
    InvoiceItem i;
    i.name = "x";
    i.totalAmount = total;
    i.quantity = quantity;
    i.unitPrice = total / quantity;
    i.labels = std::move(labels);
    return i;
}

InvoiceRequest requestOf(std::vector<InvoiceItem> items)
{
    InvoiceRequest r;
    r.items = std::move(items);
    return r;
}

// Dereferences label and amount without a check, so both must be set in each item passed in. The
// order is kept, so the tests check the order of the tax lines too.
std::vector<std::pair<std::string, double>> amounts(const std::vector<TaxItem> &items)
{
    std::vector<std::pair<std::string, double>> out;
    for (const TaxItem &i : items)
        out.emplace_back(*i.label, *i.amount);
    return out;
}

using Amounts = std::vector<std::pair<std::string, double>>;

} // namespace

// Tax lines of type 1 or 2 are expected ahead of type 0, even where the type 0 category has the
// lower order id.
TEST(TaxCalculation, ComputesPerLabelTaxesOfTheKnownCases)
{
    struct Case { const char *name; std::vector<Rate> rates; std::vector<InvoiceItem> items; Amounts expected; };
    // Net and total rates are contained in the price, so the tax is amount * rate / (100 + rate).
    // For 132 with both, the total rate gives 132 * 10 / 110 = 12, and the net rate then works on
    // 120, giving 20. With quantity 3, 3 * 5 = 15 leaves 100, and 100 * 20 / 120 rounds to
    // 16.6667. Items are rounded to four places before adding: 18.3367 + 1.8317 = 20.1684, where a
    // single rounding at the end would give 20.1683.
    const std::vector<Case> cases = {
        {"net 20%", {{"A", 20, 0}}, {item(120, 1, {"A"})}, {{"A", 20}}},
        {"total 10% then net 20%", {{"A", 20, 0}, {"B", 10, 1}}, {item(132, 1, {"A", "B"})}, {{"B", 12}, {"A", 20}}},
        {"per quantity and net", {{"A", 20, 0}, {"C", 5, 2}}, {item(115, 3, {"C", "A"})}, {{"C", 15}, {"A", 16.6667}}},
        {"sample, net", {{"A", 20, 0}}, {item(110.02, 2, {"A"}), item(10.99, 1, {"A"})}, {{"A", 20.1684}}},
        {"sample, total", {{"A", 10, 1}}, {item(110.02, 2, {"A"}), item(10.99, 1, {"A"})}, {{"A", 11.0009}}},
        {"sums rounded once more", {{"A", 10, 1}}, {item(1.1, 1, {"A"}), item(2.2, 1, {"A"})}, {{"A", 0.3}}},
        {"unknown label adds nothing", {{"A", 20, 0}}, {item(120, 1, {"Z", "A"})}, {{"A", 20}}},
        {"incomplete items skipped", {{"A", 20, 0}}, {InvoiceItem{}, item(120, 1, {})}, {}},
        // Labels match without regard to case; the tax line carries the configured label.
        {"case-insensitive", {{"A", 20, 0}, {"b", 10, 1}}, {item(132, 1, {"a", "B"})}, {{"b", 12}, {"A", 20}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TaxConfig config = configOf(c.rates);
        const InvoiceRequest request = requestOf(c.items);
        // The match is exact, so the sum needs its own rounding: 0.1 + 0.2 as doubles lies
        // slightly above 0.3.
        EXPECT_EQ(amounts(InvoiceRequestMethods::getAppliedTaxCategories(request, config)), c.expected);
    }
}

TEST(TaxCalculation, TaxItemsCarryTheRateEntryAndTheNetTableWins)
{
    // One label in two tables: net entry's rate, type, name and order id are used.
    TaxConfig config = configOf({{"A", 20, 0}});
    config.taxRateGroups[0].taxCategories.push_back({"Other", 1, 9, {{"A", 10}}});
    const std::vector<TaxItem> items = InvoiceRequestMethods::getAppliedTaxCategories(requestOf({item(132, 1, {"A"})}), config);
    // Both tables must merge into one line for the label; the test stops here otherwise, because
    // the checks below index the first element.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].rate, 20.0);
    EXPECT_EQ(items[0].categoryType, 0);
    EXPECT_EQ(items[0].categoryName, "CatA");
    EXPECT_EQ(items[0].orderId, 1);
    EXPECT_EQ(items[0].amount, 32.0); // 12 on the total, then 20 on the net of the 120 base

    config.taxRateGroups[0].taxCategories[0].categoryType = 5;
    // Caught by hand because the message is checked as well as the exception type.
    try {
        (void)InvoiceRequestMethods::getAppliedTaxCategories(requestOf({item(1, 1, {"A"})}), config);
        FAIL();
    } catch (const ArgumentError &e) {
        EXPECT_EQ(e.message(), "Invalid tax category type value: 5");
    }
    // The configuration still holds type 5, so a StateError here shows that missing items are
    // noticed before the category type is judged.
    EXPECT_THROW((void)InvoiceRequestMethods::getAppliedTaxCategories(InvoiceRequest{}, config), StateError);
}

TEST(TaxCalculation, ReferentDateSelectsTheGroupAndNoGroupGivesNoTaxes)
{
    TaxConfig config = configOf({{"A", 20, 0}}, "2024-01-01T00:00:00Z");
    TaxRateGroup later = configOf({{"A", 10, 0}}, "2099-01-01T00:00:00Z").taxRateGroups[0];
    config.taxRateGroups.push_back(later);
    InvoiceRequest request = requestOf({item(120, 1, {"A"})});
    // With no referent date set, the group in force at present is used, and the one starting in
    // 2099 stays out.
    EXPECT_EQ(amounts(InvoiceRequestMethods::getAppliedTaxCategories(request, config)), (Amounts{{"A", 20}}));
    request.referentDocumentDT = DateTime::parse("2099-06-01T00:00:00Z");
    // The later group applies now: 120 * 10 / 110 = 10.9091.
    EXPECT_EQ(amounts(InvoiceRequestMethods::getAppliedTaxCategories(request, config)), (Amounts{{"A", 10.9091}}));
    request.referentDocumentDT = DateTime::parse("2023-06-01T00:00:00Z");
    // This date lies before the first group's start, which gives an empty list and not an
    // exception.
    EXPECT_TRUE(InvoiceRequestMethods::getAppliedTaxCategories(request, config).empty());
}

TEST(TaxCalculation, InvoiceAmount)
{
    EXPECT_EQ(InvoiceRequestMethods::calculateInvoiceAmount(requestOf({item(110.02, 2, {"A"}), item(10.99, 1, {"A"})})),
              121.01);
    // A request without items sums to zero here, whereas getAppliedTaxCategories throws for it.
    EXPECT_EQ(InvoiceRequestMethods::calculateInvoiceAmount(InvoiceRequest{}), 0.0);
    EXPECT_EQ(InvoiceRequestMethods::calculateInvoiceAmount(requestOf({item(0.1, 1, {}), item(0.2, 1, {}), InvoiceItem{}})),
              0.3);
}

TEST(TaxConfigTest, ActiveGroupByCalendarDayLatestWinsLastOfSameDay)
{
    // The checks at the end parse a time without a zone, so their result depends on this local
    // zone staying set.
    ScopedTimeZone zone;
    // Group 4 starts before groups 2 and 3 but stands last, so list order alone cannot pick the
    // right group.
    const TaxConfig config = TaxConfig::fromJson(Json::parse(R"({"taxRateGroups": [
        {"validFrom": "2024-01-01T00:00:00.000Z", "groupId": 1, "taxCategories": []},
        {"validFrom": "2025-06-01T00:00:00.000Z", "groupId": 2, "taxCategories": []},
        {"validFrom": "2025-06-01T18:00:00.000Z", "groupId": 3, "taxCategories": []},
        {"validFrom": "2024-06-01T00:00:00.000Z", "groupId": 4, "taxCategories": []}]})"));
    struct Case { const char *at; std::int64_t id; };
    // Group 3 starts at 18:00 yet is active at 00:00 of that day, because days are compared and
    // not times; it beats group 2 by standing later in the list. One minute before that day, group
    // 4 has the latest start.
    for (const Case &c : {Case{"2025-05-31T23:59:00Z", 4}, Case{"2025-06-01T00:00:00Z", 3}, Case{"2024-03-01T00:00:00Z", 1},
                          Case{"2030-01-01T00:00:00Z", 3}}) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(config.getActiveTaxRateGroup(DateTime::parse(c.at))->groupId, c.id);
    }
    // No group has started by this day, so the result is empty; a caller must test it before
    // dereferencing.
    EXPECT_FALSE(config.getActiveTaxRateGroup(DateTime::parse("2023-12-31T23:59:59Z")));
    EXPECT_FALSE(TaxConfig{}.getActiveTaxRateGroup());
    // A local value is read by its local day: 2025-06-01 00:30 in Belgrade is 2025-05-31 in UTC.
    EXPECT_EQ(config.getActiveTaxRateGroup(DateTime::parse("2025-06-01T00:30:00"))->groupId, 3);
    // In summer time 00:30 is 22:30 UTC on the day before, so the same instant selects another
    // group.
    EXPECT_EQ(config.getActiveTaxRateGroup(DateTime::parse("2025-06-01T00:30:00").toUtc())->groupId, 4);
}

TEST(TaxConfigTest, JsonRoundTripAndStrictReading)
{
    // The round trip is compared as text, so key order, the milliseconds in the date and 20.0
    // rather than 20 all count.
    const char *text = R"({"taxRateGroups":[{"validFrom":"2024-01-01T00:00:00.000Z","groupId":5,"taxCategories":)"
                       R"([{"name":"VAT","categoryType":0,"orderId":1,"taxRates":[{"label":"A","rate":20.0},)"
                       R"({"label":"B","rate":10.0}]}]}]})";
    const TaxConfig config = TaxConfig::fromJson(Json::parse(text));
    EXPECT_EQ(writeJson(config.toJson()), text);
    EXPECT_EQ(config.taxRateGroups[0].displayAllRates(), "A (20.00%) | VAT\nB (10.00%) | VAT\n");
    EXPECT_EQ(TaxRateGroup{}.displayAllRates(), "");

    // Integers drop their fraction; keys may come in any order.
    const TaxCategory category = TaxCategory::fromJson(
        Json::parse(R"({"taxRates": [], "orderId": 2.9, "categoryType": 1.0, "name": "X"})"));
    EXPECT_EQ(category.orderId, 2);
    EXPECT_EQ(category.categoryType, 1);

    // In turn: no group list, an object in place of the list, a number given as a string, a date
    // that does not parse, and a group without categories. None of them may fall back to a
    // default.
    for (const char *bad : {R"({})", R"({"taxRateGroups": {}})",
                            R"({"taxRateGroups": [{"validFrom": "2024-01-01", "groupId": "5", "taxCategories": []}]})",
                            R"({"taxRateGroups": [{"validFrom": "soon", "groupId": 5, "taxCategories": []}]})",
                            R"({"taxRateGroups": [{"validFrom": "2024-01-01", "groupId": 5}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)TaxConfig::fromJson(Json::parse(bad)), FormatException);
    }
}

// A round trip loses the order id, while a null category name is read as unset and written back as
// null. The integer rate 20 comes out as 20.0.
TEST(TaxItemTest, ReadsOrderIdButNeverWritesIt)
{
    const TaxItem item = TaxItem::fromJson(Json::parse(
        R"({"label": "A", "rate": 20, "amount": 1.5, "categoryType": 0, "orderId": 3, "categoryName": null})"));
    EXPECT_EQ(item.orderId, 3);
    EXPECT_FALSE(item.categoryName);
    EXPECT_EQ(writeJson(item.toJson()), R"({"label":"A","rate":20.0,"amount":1.5,"categoryType":0,"categoryName":null})");
    EXPECT_FALSE(TaxItem::fromJson(item.toJson()).orderId);
}
