/*
 * Follows a request from JSON through InvoiceRequest::fromJson(), which normalises some fields,
 * checks types and then parses, and back out through toJson(). Failures come in two kinds: a
 * ValidationException lists fields with codes for what the type check finds, while a
 * FormatException reports what the check let through and parsing could not read. The last test
 * covers createTestInvoice(), which draws its tax labels at random from the active group.
 */
#include "models/esdc/invoice_request.h"
#include "models/esdc/tax_config.h"
#include "models/exceptions/validation_exception.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvena;

namespace {
// Parses a new object on each call, so a test may change its copy freely. One type is given as a
// name and the other as a number, which covers both input forms; toJson() writes them as "Normal"
// and "Sale".
Json minimalRequest()
{
    return Json::parse(R"({"invoiceType": "normal", "transactionType": 0,
        "items": [{"name": "Milk", "labels": ["A"], "quantity": 1, "unitPrice": 10.5, "totalAmount": 10.5}],
        "payment": [{"amount": 10.5, "paymentType": "Cash"}]})");
}
} // namespace

TEST(InvoiceRequestIntake, NormalisesCashierReferentNumberAndDates)
{
    // A date without an offset is read as local time, so the time zone is held in a scope of its
    // own for this test.
    ScopedTimeZone zone;
    Json json = minimalRequest();
    // Empty text and null both have to end up as an absent value.
    json["cashier"] = "";
    json["referentDocumentNumber"] = nullptr;
    json["dateAndTimeOfIssue"] = "2024-03-01 10:15:30";
    const Json original = json;
    InvoiceRequest request = InvoiceRequest::fromJson(json);
    EXPECT_EQ(json, original); // the caller's object stays as it was
    EXPECT_FALSE(request.cashier);
    EXPECT_FALSE(request.referentDocumentNumber);
    ASSERT_TRUE(request.dateAndTimeOfIssue);
    EXPECT_FALSE(request.dateAndTimeOfIssue->isUtc());
    EXPECT_EQ(request.dateAndTimeOfIssue->toIso8601(), "2024-03-01T10:15:30.000");

    json["cashier"] = 1234;
    // Surrounding blanks are trimmed, and the Z makes the date UTC, unlike the local one above.
    json["dateAndTimeOfIssue"] = "  2024-03-01T10:15:30Z ";
    request = InvoiceRequest::fromJson(json);
    EXPECT_EQ(request.cashier, "1234");
    EXPECT_TRUE(request.dateAndTimeOfIssue->isUtc());
    EXPECT_EQ(request.dateAndTimeOfIssue->toIso8601(), "2024-03-01T10:15:30.000Z");

    json["dateAndTimeOfIssue"] = "";
    EXPECT_FALSE(InvoiceRequest::fromJson(json).dateAndTimeOfIssue);

    // A number becomes its text before the form check sees it: 7 is no referent document number.
    json["referentDocumentNumber"] = 7;
    try {
        (void)InvoiceRequest::fromJson(json);
        FAIL() << "expected a validation failure";
    } catch (const ValidationException &e) {
        EXPECT_EQ(e.message(), "Invalid request data types or format.");
        ASSERT_EQ(e.errors().entries().size(), 1u);
        // The cashier 1234 and the empty date are still in `json`; being normalised, they add no
        // entries of their own.
        EXPECT_EQ(e.errors().entries()[0], (ValidationErrors::Entry{"referentDocumentNumber", {"2806"}}));
    }
}

TEST(InvoiceRequestIntake, ReadsOptionsLeniently)
{
    Json json = minimalRequest();
    json["options"] = Json{{"omitQRCodeGen", 1}, {"omitTextualRepresentation", "0"}};
    InvoiceRequest request = InvoiceRequest::fromJson(json);
    ASSERT_TRUE(request.options);
    EXPECT_EQ(request.options->omitQRCodeGen, "1");
    EXPECT_EQ(request.options->omitTextualRepresentation, "0");
    // Read on its own, without the request's type check, an empty option simply counts as not set.
    EXPECT_EQ(InvoiceOptions::fromJson(Json{{"omitQRCodeGen", ""}}).omitQRCodeGen, std::nullopt);
    // Unset options leave out their key, whereas the request itself writes null for an unset
    // field.
    EXPECT_EQ(writeJson(InvoiceOptions{}.toJson()), "{}");
    EXPECT_EQ(writeJson(InvoiceOptions{std::nullopt, "1"}.toJson()), R"({"omitTextualRepresentation":"1"})");
}

TEST(InvoiceRequestIntake, WritesAllKeysInOrderWithNulls)
{
    const InvoiceRequest request = InvoiceRequest::fromJson(minimalRequest());
    // The comparison is on text, so it fixes the key order too. The quantity came in as 1 and
    // appears as 1.0 because it is held as a double.
    EXPECT_EQ(writeJson(request.toJson()),
              R"({"buyerCostCenterId":null,"buyerId":null,"cashier":null,"dateAndTimeOfIssue":null,)"
              R"("invoiceNumber":null,"items":[{"gtin":null,"labels":["A"],"name":"Milk","quantity":1.0,)"
              R"("totalAmount":10.5,"unitPrice":10.5}],"options":null,"referentDocumentDT":null,)"
              R"("referentDocumentNumber":null,"payment":[{"amount":10.5,"paymentType":"Cash"}],)"
              R"("invoiceType":"Normal","transactionType":"Sale"})");
    // What is written reads back as the same request.
    EXPECT_EQ(InvoiceRequest::fromJson(request.toJson()), request);
}

TEST(InvoiceRequestIntake, ReferentDateNotCheckedWithoutNumberFailsTheRead)
{
    // Without a referent number the type check skips the date, so a bad one reaches the parser and
    // fails there, as text and as a number alike.
    Json json = minimalRequest();
    json["referentDocumentDT"] = "yesterday";
    EXPECT_THROW((void)InvoiceRequest::fromJson(json), FormatException);
    json["referentDocumentDT"] = 5;
    EXPECT_THROW((void)InvoiceRequest::fromJson(json), FormatException);
    // With a well-formed referent number the type stage looks at the date itself.
    json["referentDocumentNumber"] = "ABCDEFGH-12345678-42";
    try {
        (void)InvoiceRequest::fromJson(json);
        FAIL() << "expected a validation failure";
    } catch (const ValidationException &e) {
        EXPECT_EQ(e.errors().entries()[0], (ValidationErrors::Entry{"referentDocumentDT", {"2805"}}));
    }
}

TEST(InvoiceRequestIntake, NotAnObjectFails)
{
    EXPECT_THROW((void)InvoiceRequest::fromJson(Json::array()), FormatException);
}

TEST(InvoiceRequestSample, UsesOneSharedRandomSubsetOfTheActiveLabels)
{
    // The usable labels are A, B and C, spread over two categories; the empty one between them
    // must not be drawn. That is why a draw has one to three labels.
    const TaxConfig config = TaxConfig::fromJson(Json::parse(R"({"taxRateGroups": [{"validFrom": "2020-01-01T00:00:00Z",
        "groupId": 3, "taxCategories": [{"name": "VAT", "categoryType": 0, "orderId": 1,
        "taxRates": [{"label": "A", "rate": 20}, {"label": "", "rate": 0}, {"label": "B", "rate": 10}]},
        {"name": "ECO", "categoryType": 2, "orderId": 2, "taxRates": [{"label": "C", "rate": 5}]}]}]})"));
    // One random draw proves little, so the sizes of 60 draws are collected: a generator that gave
    // the same number of labels each time would leave a single entry here.
    std::set<std::size_t> sizes;
    for (int run = 0; run < 60; ++run) {
        const InvoiceRequest request = InvoiceRequest::createTestInvoice(config);
        ASSERT_EQ(request.items->size(), 2u);
        const std::vector<std::string> &labels = *(*request.items)[0].labels;
        EXPECT_EQ(labels, *(*request.items)[1].labels);
        ASSERT_GE(labels.size(), 1u);
        ASSERT_LE(labels.size(), 3u);
        for (const std::string &label : labels)
            EXPECT_TRUE(label == "A" || label == "B" || label == "C") << label;
        sizes.insert(labels.size());
        EXPECT_EQ(request.cashier, "Test_Cashier");
        EXPECT_EQ(request.invoiceType, InvoiceType::training);
        EXPECT_EQ(request.transactionType, TransactionType::sale);
        EXPECT_EQ(request.payment, (std::vector<InvoicePayment>{{121.01, PaymentType::cash}}));
        EXPECT_EQ((*request.items)[1].gtin, "0987654321098");
        EXPECT_FALSE((*request.items)[0].gtin);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test; the rest of the number is left open.
        EXPECT_EQ(request.invoiceNumber->rfind("POS", 0), 0u);
    }
    EXPECT_GT(sizes.size(), 1u);

    EXPECT_THROW((void)InvoiceRequest::createTestInvoice(TaxConfig{}), StateError);
    TaxConfig empty = config;
    // The group is still active but offers no labels, a case apart from having no group at all;
    // hence the check of the message.
    empty.taxRateGroups[0].taxCategories = {};
    try {
        (void)InvoiceRequest::createTestInvoice(empty);
        FAIL();
    } catch (const StateError &e) {
        EXPECT_STREQ(e.what(), "No available tax labels found in the active tax group.");
    }
}
