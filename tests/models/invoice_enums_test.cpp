/*
 * Pins down how the invoice enums map to their outside forms: JSON names and numbers, numeric
 * values, qualified texts and localised labels. Reading is lenient about letter case but strict
 * about the JSON type, and writing uses one fixed spelling. Rejections are compared by message
 * through argumentErrorOf(), so a changed wording fails these tests just as a changed range does.
 */
#include "models/converters/invoice_type_converter.h"
#include "models/converters/payment_type_converter.h"
#include "models/converters/transaction_type_converter.h"
#include "models/esdc/tax_category_type.h"
#include "models/exceptions/app_exception.h"

#include <gtest/gtest.h>

using namespace korvena;

namespace {
// Runs `f` and returns the message of its ArgumentError. When nothing is thrown the result is "<no
// error>", which equals none of the expected messages, so a missing rejection shows up as a
// readable mismatch. Other exception types pass through and fail the test.
template<typename F>
std::string argumentErrorOf(F f)
{
    try {
        f();
    } catch (const ArgumentError &e) {
        return e.message();
    }
    return "<no error>";
}
} // namespace

TEST(InvoiceEnums, ConvertersReadNamesInAnyCaseAndWireNumbers)
{
    EXPECT_EQ(TransactionTypeConverter::fromJson("SALE"), TransactionType::sale);
    EXPECT_EQ(TransactionTypeConverter::fromJson("Sale"), TransactionType::sale);
    EXPECT_EQ(TransactionTypeConverter::fromJson(Json::parse("1")), TransactionType::refund);
    // Underscores are skipped as letter case is, so "Wire_Transfer" and "WIRETRANSFER" are the
    // same name. A space is not skipped; "wire transfer" is among the rejected values below.
    EXPECT_EQ(PaymentTypeConverter::fromJson("Wire_Transfer"), PaymentType::wireTransfer);
    EXPECT_EQ(PaymentTypeConverter::fromJson("WIRETRANSFER"), PaymentType::wireTransfer);
    EXPECT_EQ(PaymentTypeConverter::fromJson("mobile_money"), PaymentType::mobileMoney);
    EXPECT_EQ(PaymentTypeConverter::fromJson(Json::parse("6")), PaymentType::mobileMoney);
    EXPECT_EQ(InvoiceTypeConverter::fromJson(Json::parse("4")), InvoiceType::advance);
    EXPECT_EQ(InvoiceTypeConverter::fromJson("training"), InvoiceType::training);
    // Null is no error: it reads as an absent value, and an absent value is written as null again.
    EXPECT_EQ(InvoiceTypeConverter::fromJson(Json()), std::nullopt);
    EXPECT_EQ(InvoiceTypeConverter::toJson(InvoiceType::advance), "Advance");
    EXPECT_EQ(PaymentTypeConverter::toJson(PaymentType::wireTransfer), "WireTransfer");
    EXPECT_EQ(TransactionTypeConverter::toJson(std::nullopt), Json());
}

TEST(InvoiceEnums, ConvertersRejectWithTheirMessages)
{
    struct Case { std::string json; std::string invoice; std::string transaction; std::string payment; };
    // 7 is one past the highest payment number, 6, so one input is out of range for all three
    // enums. The first three rows have an accepted JSON type but a bad value; the last two fail on
    // the type itself, and 1.0 does so although it equals the valid 1.
    const Case cases[] = {
        {"7", "Invalid invoice type value: 7", "Invalid transaction type value: 7", "Invalid payment type value: 7"},
        {"-1", "Invalid invoice type value: -1", "Invalid transaction type value: -1", "Invalid payment type value: -1"},
        {"\"wire transfer\"", "Invalid invoice type value: wire transfer", "Invalid transaction type value: wire transfer",
         "Invalid payment type value: wire transfer"},
        {"1.0", "Invoice type must be either a string or an int, got: double",
         "Transaction type must be either a string or an int, got: double",
         "Payment type must be either a string or an int, got: double"},
        {"true", "Invoice type must be either a string or an int, got: boolean",
         "Transaction type must be either a string or an int, got: boolean",
         "Payment type must be either a string or an int, got: boolean"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Parsing the text keeps its JSON type: 7 becomes an integer and 1.0 a double, which the
        // converters tell apart.
        const Json value = Json::parse(c.json);
        EXPECT_EQ(argumentErrorOf([&] { (void)InvoiceTypeConverter::fromJson(value); }), c.invoice);
        EXPECT_EQ(argumentErrorOf([&] { (void)TransactionTypeConverter::fromJson(value); }), c.transaction);
        EXPECT_EQ(argumentErrorOf([&] { (void)PaymentTypeConverter::fromJson(value); }), c.payment);
    }
    // Ranges belong to each enum: 4 is an invoice type (advance) but no transaction type.
    EXPECT_EQ(argumentErrorOf([] { (void)TransactionTypeConverter::fromJson(Json::parse("4")); }),
              "Invalid transaction type value: 4");
}

TEST(InvoiceEnums, FromValueAndTextForms)
{
    EXPECT_EQ(invoiceTypeFromValue(3), InvoiceType::training);
    // 5 is the first number past advance (4); the 2 and 3 below likewise lie just past refund (1)
    // and amountPerQuantity (2).
    EXPECT_EQ(argumentErrorOf([] { (void)invoiceTypeFromValue(5); }), "Invalid invoice type value: 5");
    EXPECT_EQ(transactionTypeFromValue(1), TransactionType::refund);
    EXPECT_EQ(argumentErrorOf([] { (void)transactionTypeFromValue(2); }), "Invalid transaction type value: 2");
    EXPECT_EQ(taxCategoryTypeFromValue(2), TaxCategoryType::amountPerQuantity);
    EXPECT_EQ(argumentErrorOf([] { (void)taxCategoryTypeFromValue(3); }), "Invalid tax category type value: 3");
    EXPECT_EQ(toString(InvoiceType::normal), "InvoiceType.normal");
    EXPECT_EQ(toString(TransactionType::refund), "TransactionType.refund");
    EXPECT_EQ(toString(PaymentType::mobileMoney), "PaymentType.mobileMoney");
    EXPECT_EQ(toString(TaxCategoryType::taxOnTotal), "TaxCategoryType.taxOnTotal");
    EXPECT_EQ(wireNumber(PaymentType::voucher), 5);
}

TEST(InvoiceEnums, LocaleLabelsMatchTagsExactly)
{
    EXPECT_EQ(InvoiceTypeExtension::localeString(InvoiceType::normal, "sr-Cyrl-RS"), "Промет");
    EXPECT_EQ(InvoiceTypeExtension::localeString(InvoiceType::advance, "en-US"), "Advance");
    // The invoice type falls back to its enum name for French, although transaction and payment
    // types do have French labels.
    EXPECT_EQ(InvoiceTypeExtension::localeString(InvoiceType::normal, "fr-FR"), "normal");
    EXPECT_EQ(TransactionTypeExtension::localeString(TransactionType::sale, "fr-FR"), "Vente");
    EXPECT_EQ(TransactionTypeExtension::localeString(TransactionType::refund, "sr-Cyrl-RS"), "Рефундација");
    EXPECT_EQ(PaymentTypeExtension::localeString(PaymentType::wireTransfer, "en-US"), "Wire Transfer:");
    EXPECT_EQ(PaymentTypeExtension::localeString(PaymentType::cash, "fr-FR"), "Espèce:");
    EXPECT_EQ(PaymentTypeExtension::localeString(PaymentType::mobileMoney, "sr-Cyrl-RS"), "Мобилни новац:");
    // Tags must match exactly, with no fallback to a related language: "EN-US" gives
    // "wireTransfer" where "en-US" gives "Wire Transfer:". Another script, another region and an
    // empty tag end in the enum name as well.
    for (const char *tag : {"sr-Latn-RS", "en-GB", "EN-US", ""}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(PaymentTypeExtension::localeString(PaymentType::wireTransfer, tag), "wireTransfer");
        EXPECT_EQ(TransactionTypeExtension::localeString(TransactionType::sale, tag), "sale");
        EXPECT_EQ(InvoiceTypeExtension::localeString(InvoiceType::copy, tag), "copy");
    }
}
