/*
 * Fixes which fields, codes and messages InvoiceRequestValidation reports in its three stages:
 * headers, JSON types, and rules on the parsed request. Most tests are tables of patches to one
 * valid request, so the findings of a row stem from its patch alone. outcomeOf() turns the thrown
 * exception into a value that can be compared. Each failing field has one entry holding its codes,
 * and the entries are compared in order, so reordering checks in the validator can break rows
 * whose rules did not change.
 */
#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_validation.h"
#include "models/esdc/tax_config.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

using namespace korvena;

namespace {

using Entries = std::vector<ValidationErrors::Entry>;

// Empty message and entries mean that validation passed.
struct Outcome
{
    std::string message;
    Entries entries;
};

// Catches ValidationException only. Any other exception, such as a FormatException, leaves the
// helper and fails the test, so it cannot be mistaken for a pass.
template<typename F>
Outcome outcomeOf(F f)
{
    try {
        f();
    } catch (const ValidationException &e) {
        return {e.message(), e.errors().entries()};
    }
    return {};
}

// Has to pass both the type and the rule stage, since the other rows build on it; the "valid" row
// of each table checks that.
Json validRequest()
{
    return Json::parse(R"({"invoiceType": "Normal", "transactionType": "Sale", "cashier": "Ana", "invoiceNumber": "POS-1",
        "items": [{"name": "Milk", "gtin": "12345678", "labels": ["A"], "quantity": 1, "unitPrice": 10.5, "totalAmount": 10.5}],
        "payment": [{"amount": 10.5, "paymentType": "Cash"}]})");
}

// A patch in the manner of JSON merge patch, but where null sets a null instead of removing the key.
Json with(Json base, const Json &patch)
{
    // Replaces top-level keys whole and does not merge nested objects. A patch of `items`
    // therefore has to give the complete list, which is what item() is for.
    for (const auto &[key, value] : patch.items())
        base[key] = value;
    return base;
}

// One group, in force since 2020, that knows the labels "A" and "b".
TaxConfig taxConfig()
{
    return TaxConfig::fromJson(Json::parse(R"({"taxRateGroups": [{"validFrom": "2020-01-01T00:00:00Z", "groupId": 1,
        "taxCategories": [{"name": "VAT", "categoryType": 0, "orderId": 1,
        "taxRates": [{"label": "A", "rate": 20}, {"label": "b", "rate": 10}]}]}]})"));
}

Outcome rules(const Json &json, const TaxConfig &config = taxConfig())
{
    // Parsing stays outside outcomeOf(), so a request that fails the type stage throws out of this
    // helper instead of passing for a rule finding. Rows for the rules must therefore be well
    // typed.
    const InvoiceRequest request = InvoiceRequest::fromJson(json);
    return outcomeOf([&] { InvoiceRequestValidation::validate(request, config); });
}

// Patches the single item of the valid request; an empty patch gives that item unchanged.
Json item(const Json &patch)
{
    return with(validRequest()["items"][0], patch);
}

} // namespace

TEST(HeaderValidation, ChecksLanguageRequestIdAndContentType)
{
    // Header names are matched in any case, but findings use one spelling: "REQUESTID" is reported
    // as "RequestId". Findings come in the order language, request id, content type, however the
    // headers were given.
    struct Case { std::map<std::string, std::string> headers; Entries expected; };
    // 32 characters are still accepted; the rows that append one more get 2803. With "/" as the
    // extra character the id breaks the length and the character rule at once, and both codes
    // share one entry. Hyphen and underscore are allowed, while a slash, a blank or a letter
    // outside ASCII gives 2805.
    const std::string id32(32, 'X');
    // The content type ignores case but takes no parameters, so "; charset=utf-8" is refused.
    // Languages are checked piece by piece: the blank piece in "sr-Latn, ,fr" is skipped, a
    // quality value is allowed, and one bad piece such as "x" fails the whole header. The case of
    // the region counts: "en-us" fails where "en-US" passes. An empty language header passes, an
    // empty content type does not.
    const std::vector<Case> cases = {
        {{{"content-type", "Application/JSON"}, {"accept-language", "en-US, sr-Cyrl-RS;q=0.8"}, {"RequestId", id32}}, {}},
        {{{"Content-Type", "application/json"}, {"Accept-Language", ""}}, {}},
        {{{"Content-Type", "application/json"}, {"Accept-Language", "en-us"}}, {{"Accept-Language", {"2806"}}}},
        {{{"Content-Type", "application/json"}, {"Accept-Language", "*"}}, {{"Accept-Language", {"2806"}}}},
        {{{"Content-Type", "application/json"}, {"Accept-Language", "sr-Latn, ,fr"}}, {}},
        {{{"Content-Type", "application/json; charset=utf-8"}}, {{"Content-Type", {"2805"}}}},
        {{{"REQUESTID", id32 + "X"}}, {{"RequestId", {"2803"}}, {"Content-Type", {"2800"}}}},
        {{{"Content-Type", "application/json"}, {"RequestId", "Till-7_0042"}}, {}},
        {{{"Content-Type", "application/json"}, {"RequestId", ""}}, {}},
        {{{"Content-Type", "application/json"}, {"RequestId", "../../outbox/x"}}, {{"RequestId", {"2805"}}}},
        {{{"Content-Type", "application/json"}, {"requestid", "a b"}}, {{"RequestId", {"2805"}}}},
        {{{"Content-Type", "application/json"}, {"RequestId", "\xC5\xA1ifra"}}, {{"RequestId", {"2805"}}}},
        {{{"Content-Type", "application/json"}, {"RequestId", id32 + "/"}}, {{"RequestId", {"2803", "2805"}}}},
        {{{"Content-Type", ""}, {"Accept-Language", "x, en-US"}},
         {{"Accept-Language", {"2806"}}, {"Content-Type", {"2800"}}}},
    };
    for (const Case &c : cases) {
        const Outcome outcome = outcomeOf([&] { InvoiceRequestValidation::validateHeaders(c.headers); });
        EXPECT_EQ(outcome.entries, c.expected);
        // A passing row needs no message check: its empty entries were compared just above.
        if (!c.expected.empty()) {
            EXPECT_EQ(outcome.message, "Invalid request headers.");
        }
    }
}

TEST(JsonTypeValidation, FindsWrongTypesFormatsAndLengths)
{
    // The code depends on the field as well as on the mistake. For the invoice type, null gives
    // 2800, an unknown value 2805 and a wrong JSON type 2806. For a payment type, the unknown
    // number 7 gives 2804 while an unknown name gives 2805. A payment without an amount is not
    // reported here; the rule stage does that.
    struct Case { const char *name; Json patch; Entries expected; };
    const std::string name2049(2049, 'n');
    // Cashier length is counted in UTF-16 units: 25 letters, one emoji and 24 letters are 50
    // characters but 51 units, as the emoji takes two. Dates may use a blank instead of T,
    // surrounding blanks and an offset, but need seconds, and 2024-02-30 fails because there is no
    // such day. A referent date is looked at only beside a well-formed referent number, so a bad
    // number hides a bad date. List findings carry their index, as in `items[0].labels[1]`.
    const std::vector<Case> cases = {
        {"valid", Json::object(), {}},
        {"buyer id number", {{"buyerId", 12345}}, {{"buyerId", {"2805"}}}},
        {"buyer id negative", {{"buyerId", -5}}, {{"buyerId", {"2804", "2805"}}}},
        {"buyer id long number", {{"buyerId", 123456789012345678901.0}}, {{"buyerId", {"2801", "2805"}}}},
        {"buyer id empty", {{"buyerId", ""}}, {{"buyerId", {"2805"}}}},
        {"cost centre bool", {{"buyerCostCenterId", true}}, {{"buyerCostCenterId", {"2805"}}}},
        {"invoice number 61", {{"invoiceNumber", std::string(61, '9')}}, {{"invoiceNumber", {"2801", "2804"}}}},
        {"cashier 51 in UTF-16", {{"cashier", std::string(25, 'a') + "\xF0\x9F\x98\x80" + std::string(24, 'a')}},
         {{"cashier", {"2801", "2804"}}}},
        {"referent number form", {{"referentDocumentNumber", "ABCDEFGH-1234567-1"}}, {{"referentDocumentNumber", {"2806"}}}},
        {"date wrong form", {{"dateAndTimeOfIssue", "2024-03-01T10:15"}}, {{"dateAndTimeOfIssue", {"2805"}}}},
        {"date impossible", {{"dateAndTimeOfIssue", "2024-02-30T10:15:00"}}, {{"dateAndTimeOfIssue", {"2805"}}}},
        {"date number", {{"dateAndTimeOfIssue", 20240301}}, {{"dateAndTimeOfIssue", {"2805"}}}},
        {"date with offset", {{"dateAndTimeOfIssue", " 2024-03-01 10:15:30.123+0100 "}}, {}},
        {"date empty", {{"dateAndTimeOfIssue", ""}}, {}},
        {"referent date unchecked without number", {{"referentDocumentDT", "2024-13-01T00:00:00"}}, {}},
        {"referent date unchecked with bad number",
         {{"referentDocumentNumber", "bad"}, {"referentDocumentDT", "x"}}, {{"referentDocumentNumber", {"2806"}}}},
        {"types missing", {{"invoiceType", nullptr}, {"transactionType", nullptr}},
         {{"invoiceType", {"2800"}}, {"transactionType", {"2800"}}}},
        {"types out of range", {{"invoiceType", 5}, {"transactionType", "Buy"}},
         {{"invoiceType", {"2805"}}, {"transactionType", {"2805"}}}},
        {"types wrong JSON type", {{"invoiceType", 1.0}, {"transactionType", Json::array()}},
         {{"invoiceType", {"2806"}}, {"transactionType", {"2806"}}}},
        {"items not a list", {{"items", Json::object()}, {"payment", "cash"}}, {{"items", {"2806"}}, {"payment", {"2806"}}}},
        {"item not an object", {{"items", {item({}), 5}}}, {{"items[1]", {"2806"}}}},
        {"item name 2049", {{"items", {item({{"name", name2049}})}}}, {{"items[0].name", {"2803", "2804", "2805"}}}},
        {"item fields", {{"items", {item({{"name", nullptr}, {"gtin", 1234567}, {"quantity", "1"}, {"totalAmount", true},
                                          {"labels", {"A", 7, nullptr}}})}}},
         {{"items[0].name", {"2800"}}, {"items[0].gtin", {"2805"}}, {"items[0].quantity", {"2805"}},
          {"items[0].totalAmount", {"2805"}}, {"items[0].labels[1]", {"2310"}}, {"items[0].labels[2]", {"2310"}}}},
        {"gtin short", {{"items", {item({{"gtin", "1234567"}, {"labels", "A"}})}}},
         {{"items[0].gtin", {"2803", "2805"}}, {"items[0].labels", {"2806"}}}},
        {"payment fields", {{"payment", {{{"amount", "1"}, {"paymentType", 7}}, {{"paymentType", "wire transfer"}},
                                         {{"paymentType", 1.5}}, 3}}},
         {{"payment[0].amount", {"2805"}}, {"payment[0].paymentType", {"2804"}}, {"payment[1].paymentType", {"2805"}},
          {"payment[2].paymentType", {"2806"}}, {"payment[3]", {"2806"}}}},
        {"options", {{"options", {{"omitQRCodeGen", ""}, {"omitTextualRepresentation", 2}}}},
         {{"options.omitQRCodeGen", {"2805"}}, {"options.omitTextualRepresentation", {"2805"}}}},
        {"options wrong types", {{"options", {{"omitQRCodeGen", true}}}}, {{"options.omitQRCodeGen", {"2806"}}}},
        {"options not an object", {{"options", "1"}}, {{"options", {"2806"}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the type check directly on the JSON, without the normalising that fromJson() does
        // first. That is the stage where, for example, a number given as the referent document
        // number becomes text.
        const Outcome outcome = outcomeOf([&] { InvoiceRequestValidation::validateJsonTypes(with(validRequest(), c.patch)); });
        EXPECT_EQ(outcome.entries, c.expected);
        if (!c.expected.empty()) {
            EXPECT_EQ(outcome.message, "Invalid request data types or format.");
        }
    }
}

TEST(JsonTypeValidation, FindingsKeepTheOrderOfFirstFailure)
{
    // The patch names the transaction type before the cashier, yet the cashier is reported first:
    // the order is that of the checks, not of the input. This goes through fromJson(), which turns
    // a numeric cashier into text but leaves `true` to fail.
    const Json json = with(validRequest(), {{"transactionType", nullptr}, {"cashier", true}, {"items", 1}});
    const Outcome outcome = outcomeOf([&] { (void)InvoiceRequest::fromJson(json); });
    EXPECT_EQ(outcome.entries, (Entries{{"cashier", {"2805"}}, {"transactionType", {"2800"}}, {"items", {"2806"}}}));
}

TEST(RuleValidation, ChecksItemsPaymentsAndReferentDocument)
{
    // Some referent dates below have no offset and are read as local time.
    ScopedTimeZone zone;
    // Now is noon on 10 March 2025, so the referent date of 11 March is in the future. The one of
    // 9 March has no offset, but a full day is more than any zone can shift, so it is past
    // everywhere.
    korvena::test::FakeClock clock(DateTime::parse("2025-03-10T12:00:00Z"));
    // Messages are joined with "; " in the order found and repeated when a rule fails twice, while
    // a code is listed once per field. Empty items thus give one 2807 but the same sentence twice.
    struct Case { const char *name; Json patch; Entries expected; const char *message; };
    // A signed 56-bit count of 1/10000 reaches 2^55 / 10000, about 3602879701896.3968, so
    // -3602879701896.39 just fits. Four totals of 999999999999.99 are fine one by one, but their
    // sum of 3999999999999.96 is not, and the finding goes to `items` as a whole; three would
    // still fit. Labels count as duplicates in any case, so "a" clashes with "A". The item with 11
    // labels gets only the finding about their number, although none of them is in the tax
    // configuration.
    const std::vector<Case> cases = {
        {"valid", Json::object(), {}, ""},
        {"quantity decimals", {{"items", {item({{"quantity", 1.2345}})}}}, {{"items[0].quantity", {"2804"}}},
         "Item quantity must have at most 3 decimal places"},
        {"quantity too small", {{"items", {item({{"quantity", 0.0001}})}}}, {{"items[0].quantity", {"2804"}}},
         "Item quantity must be at least 0.001; Item quantity must have at most 3 decimal places"},
        {"unit price decimals", {{"items", {item({{"unitPrice", 10.999}})}}}, {{"items[0].unitPrice", {"2806"}}},
         "Item unit price must have at most 2 decimal places"},
        {"prices missing and too high", {{"items", {item({{"unitPrice", nullptr}, {"totalAmount", 1e12}})}}},
         {{"items[0].unitPrice", {"2800"}}, {"items[0].totalAmount", {"2804"}}},
         "Item unit price is mandatory; Item total amount must not exceed 999999999999.99"},
        // The card's amount field holds 56 bits of 1/10000: about 3.6e12 either way.
        {"total the card cannot hold", {{"items", {item({{"unitPrice", 1.0}, {"totalAmount", -1e300}})}}},
         {{"items[0].totalAmount", {"2804"}}}, "Item total amount is beyond what the card can sign"},
        {"total at the card's lower end", {{"items", {item({{"totalAmount", -3602879701896.39}})}}}, {}, ""},
        {"totals that add up beyond the card",
         {{"items", {item({{"totalAmount", 999999999999.99}}), item({{"totalAmount", 999999999999.99}}),
                     item({{"totalAmount", 999999999999.99}}), item({{"totalAmount", 999999999999.99}})}}},
         {{"items", {"2804"}}}, "Invoice total amount is beyond what the card can sign"},
        {"exponent without point has no decimals", {{"items", {item({{"unitPrice", 1e-7}})}}}, {}, ""},
        {"labels", {{"items", {item({{"labels", {"A", "a", "", "X"}}})}}},
         {{"items[0].labels[1]", {"2805"}}, {"items[0].labels[2]", {"2310"}}, {"items[0].labels[3]", {"2310"}}},
         "Tax label \"a\" is duplicated; Tax label cannot be empty; "
         "Tax label \"X\" is not valid in the active tax configuration"},
        {"labels none and too many", {{"items", {item({{"labels", Json::array()}}),
                                                 item({{"labels", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}}})}}},
         {{"items[0].labels", {"2800"}}, {"items[1].labels", {"2808"}}},
         "Item must have at least one tax label; Item has too many tax labels"},
        {"empty items twice", {{"items", Json::array()}}, {{"items", {"2807"}}},
         "Invoice must contain at least one item; Invoice must contain at least one item"},
        {"normal sale without payment", {{"payment", Json::array()}}, {{"payment", {"2800", "2805"}}},
         "Payment information is required for normal sales"},
        {"proforma without payment", {{"invoiceType", "Proforma"}, {"payment", nullptr}}, {}, ""},
        {"payment amount and type", {{"payment", {{{"amount", 0}}, {{"amount", 1.005}, {"paymentType", 1}}}}},
         {{"payment[0].amount", {"2804"}}, {"payment[0].paymentType", {"2800"}}, {"payment[1].amount", {"2806"}}},
         "Payment amount must be greater than 0; Payment type is mandatory; "
         "Payment amount must have at most 2 decimal places"},
        {"refund without referent number", {{"transactionType", "Refund"}}, {{"referentDocumentNumber", {"2800"}}},
         "Referent document number is required for refunds and copies"},
        {"refund with future referent date",
         {{"transactionType", "Refund"}, {"referentDocumentNumber", "AB12CD34-EF56GH78-305"},
          {"referentDocumentDT", "2025-03-11T12:00:00Z"}},
         {{"referentDocumentDT", {"2804"}}}, "Referent document date cannot be in the future"},
        {"copy with past referent date",
         {{"invoiceType", "Copy"}, {"referentDocumentNumber", "AB12CD34-EF56GH78-305"},
          {"referentDocumentDT", "2025-03-09 12:00:00"}},
         {}, ""},
        {"referent date before 1900",
         {{"invoiceType", "Copy"}, {"referentDocumentNumber", "AB12CD34-EF56GH78-305"},
          {"referentDocumentDT", "1900-01-01T00:00:00Z"}},
         {{"referentDocumentDT", {"2804"}}},
         "Referent document date must be between 1900-01-01T00:00:01Z and 9999-12-31T23:59:59Z"},
        {"referent date without number", {{"referentDocumentDT", "2025-03-01T10:00:00"}},
         {{"referentDocumentNumber", {"2800"}}}, "Referent document number is required when referent document date is provided"},
        {"issue date bounds", {{"dateAndTimeOfIssue", "1900-01-01T00:00:00Z"}}, {{"dateAndTimeOfIssue", {"2804"}}},
         "Date and time of issue must be between 1900-01-01T00:00:01Z and 9999-12-31T23:59:59Z"},
        {"issue date lower bound inside", {{"dateAndTimeOfIssue", "1900-01-01T00:00:01Z"}}, {}, ""},
        {"cost centre without buyer", {{"buyerCostCenterId", "CC1"}}, {{"buyerId", {"2800"}}},
         "Buyer ID is required when buyer cost center ID is provided"},
        // The card's buyer field is 20 bytes: 11 Cyrillic letters are 22 bytes.
        {"buyer id over 20 bytes", {{"buyerId", "ЂЂЂЂЂЂЂЂЂЂЂ"}}, {{"buyerId", {"2803"}}}, "Buyer ID cannot exceed 20 characters"},
        {"buyer id of 20 bytes", {{"buyerId", "ЂЂЂЂЂЂЂЂЂЂ"}}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = rules(with(validRequest(), c.patch));
        EXPECT_EQ(outcome.entries, c.expected);
        // Rows that pass expect "", which is what an empty Outcome holds.
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST(RuleValidation, WithoutActiveGroupAnyLabelPasses)
{
    // The only group starts in 2999, so none is active and there is no list to check labels
    // against: Q and R pass although the configuration does not know them. No fake clock is needed
    // with a date that far ahead.
    TaxConfig future = taxConfig();
    future.taxRateGroups[0].validFrom = DateTime::parse("2999-01-01T00:00:00Z");
    EXPECT_TRUE(rules(with(validRequest(), {{"items", {item({{"labels", {"Q", "R"}}})}}}), future).entries.empty());
}

TEST(RuleValidation, AppliesToRequestsBuiltInCode)
{
    // Filling the record directly bypasses fromJson(), so the empty cashier and buyer id stay
    // empty text instead of becoming absent, and the rules have to deal with them.
    InvoiceRequest request;
    request.cashier = "";
    request.buyerId = "";
    request.invoiceNumber = std::string(61, 'x');
    // All 513 items are blank, yet only the 2808 for the list is expected: past the limit the
    // single items are not examined.
    request.items = std::vector<InvoiceItem>(513);
    request.transactionType = TransactionType::refund;
    request.referentDocumentNumber = std::string(51, 'x');
    const Outcome outcome = outcomeOf([&] { InvoiceRequestValidation::validate(request, TaxConfig{}); });
    // No payment is reported missing, because that is demanded for normal sales and this refund
    // has no invoice type.
    EXPECT_EQ(outcome.entries, (Entries{{"items", {"2808"}}, {"invoiceType", {"2800"}}, {"cashier", {"2802", "2803"}},
                                        {"buyerId", {"2805"}}, {"invoiceNumber", {"2801"}},
                                        {"referentDocumentNumber", {"2801", "2805"}}}));
    // The first 64 characters are enough to show that the messages follow the order of the
    // entries: items, invoice type, then cashier.
    EXPECT_EQ(outcome.message.substr(0, 64), "Invoice contains too many items; Invoice type is mandatory; Cash");
}

TEST(DecimalPlaces, CountsDigitsOfTheShortestText)
{
    struct Case { double value; int n; bool more; };
    // Places are counted in the shortest text that reads back as the same double, not in its exact
    // binary value: 1.005 is stored slightly below that, but its text has three decimals. 10.50
    // and 10.5 are one value. 2.0 is written with one decimal, so it exceeds a limit of 0. The
    // text of 1e-7 has no point and counts as having no decimals, whereas 1.5e-7 has one and
    // exceeds 3.
    for (const Case &c : {Case{10.5, 2, false}, Case{10.50, 2, false}, Case{10.999, 2, true}, Case{2.0, 0, true},
                          Case{1e-7, 2, false}, Case{1.5e-7, 3, true}, Case{0.125, 3, false}, Case{1.005, 2, true}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(InvoiceRequestValidation::hasMoreDecimalPlaces(c.value, c.n), c.more);
    }
}
