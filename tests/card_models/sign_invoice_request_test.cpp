/*
 * Checks how the data for the card's sign command is gathered, validated and turned into bytes.
 * withParams fills a builder from an invoice request, the environment and the clock; build checks
 * that the required fields are there; commandData packs the result into a fixed layout and refuses
 * values that do not fit. A request can therefore build and still fail to encode. The test that
 * needs a known time replaces the shared clock source until it ends.
 */
#include "card_models/fixtures.h"
#include "card_models/hex.h"
#include "models/apdu/apdu_commands.h"
#include "models/esdc/invoice_methods.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_request_builder.h"
#include "utils/clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvena;
using korvena::test::hex;

namespace {
TaxItem taxLine(int orderId, double amount)
{
    TaxItem item;
    item.label = "A";
    item.orderId = orderId;
    item.amount = amount;
    return item;
}

SignInvoiceRequestBuilder completeBuilder()
{
    SignInvoiceRequestBuilder builder = SignInvoiceRequest::builder();
    builder.dateTime = DateTime::parse("2024-01-01T00:00:00Z");
    builder.taxPayerId = "100200300";
    builder.invoiceType = 0;
    builder.transactionType = 1;
    builder.totalAmount = 123.45;
    builder.taxCategories = std::vector<TaxItem>{taxLine(4, 20.5764), taxLine(7, 1.5)};
    builder.taxGroupRevision = 3;
    return builder;
}

// The clock source outlives a test, so the destructor resets it even when an ASSERT returns early.
// Otherwise a later reading of the clock would call a lambda whose captured variable is gone.
struct ClockGuard
{
    ~ClockGuard() { Clock::setSource({}); }
};
} // namespace

TEST(SignInvoiceRequest, CommandDataLayout)
{
    const Bytes data = completeBuilder().build().commandData();
    // 58 bytes come first (8 time, 20 taxpayer, 20 buyer, 1 for each type, 7 total, 1 line count),
    // then 8 for each of the two tax lines.
    ASSERT_EQ(data.size(), 74u);
    const auto field = [&data](std::size_t offset, std::size_t length) {
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                     data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
    // Milliseconds since 1970, high byte first: 0x018CC251F400 is 1704067200000, the start of 2024
    // in UTC.
    EXPECT_EQ(field(0, 8), hex("00 00 01 8C C2 51 F4 00"));
    // Text stands at the right end of its 20 bytes, here 9 digits after 11 zero bytes.
    EXPECT_EQ(field(8, 20), hex("00 00 00 00 00 00 00 00 00 00 00 31 30 30 32 30 30 33 30 30"));
    EXPECT_EQ(field(28, 20), Bytes(20, 0x00));    // no buyer
    EXPECT_EQ(data[48], 0x00);
    EXPECT_EQ(data[49], 0x01);
    // Amounts are sent in ten-thousandths: 123.45 becomes 1234500, or 0x12D644.
    EXPECT_EQ(field(50, 7), hex("00 00 00 00 12 D6 44"));
    EXPECT_EQ(data[57], 0x02);
    // A tax line is its order id in one byte and its amount in seven: 20.5764 gives 205764, or
    // 0x0323C4.
    EXPECT_EQ(field(58, 8), hex("04 00 00 00 00 03 23 C4"));
    EXPECT_EQ(field(66, 8), hex("07 00 00 00 00 00 3A 98"));

    // The whole command as sent to the card.
    const Bytes command = ApduCommands::signInvoice(data);
    // Four header bytes, then the extended length 00 00 4A, which is 74. Two more bytes follow the
    // data.
    EXPECT_EQ(Bytes(command.begin(), command.begin() + 7), hex("88 13 04 00 00 00 4A"));
    EXPECT_EQ(command.size(), 7u + 74 + 2);
}

TEST(SignInvoiceRequest, CommandDataRefusesWhatDoesNotFit)
{
    struct Case { const char *name; std::function<void(SignInvoiceRequestBuilder &)> change; };
    // Text is measured in bytes: eleven Cyrillic letters take 22, and the field has 20. The order
    // id and the line count have one byte each, so 256 is one too many. The total 4e12 becomes
    // 4e16 in ten-thousandths, above the 3.6e16 that a signed seven-byte number can hold.
    for (const Case &c : std::vector<Case>{
             {"buyer of 21 bytes", [](auto &b) { b.buyerId = std::string(21, '7'); }},
             {"buyer of 11 Cyrillic letters", [](auto &b) { b.buyerId = "ЖЖЖЖЖЖЖЖЖЖЖ"; }},
             {"tax line without order id", [](auto &b) { b.taxCategories->at(0).orderId.reset(); }},
             {"tax line without amount", [](auto &b) { b.taxCategories->at(1).amount.reset(); }},
             {"order id beyond a byte", [](auto &b) { b.taxCategories->at(0).orderId = 256; }},
             {"total beyond the card field", [](auto &b) { b.totalAmount = 4e12; }},
             {"256 tax lines", [](auto &b) { b.taxCategories = std::vector<TaxItem>(256, taxLine(1, 1.0)); }},
         }) {
        SCOPED_TRACE(c.name);
        SignInvoiceRequestBuilder builder = completeBuilder();
        c.change(builder);
        const SignInvoiceRequest request = builder.build();
        EXPECT_ANY_THROW((void)request.commandData());
    }
    SignInvoiceRequestBuilder builder = completeBuilder();
    builder.buyerId = "ЖЖЖЖЖЖЖЖЖЖ";    // ten letters are twenty bytes
    EXPECT_EQ(builder.build().commandData().size(), 74u);
}

TEST(SignInvoiceRequest, BuildChecksInOrder)
{
    struct Case { const char *message; std::function<void(SignInvoiceRequestBuilder &)> change; };
    // Most cases drop the next field too, so the message shows which check runs first. An empty
    // taxpayer id or tax list counts as missing.
    for (const Case &c : std::vector<Case>{
             {"dateTime is required", [](auto &b) { b.dateTime.reset(); b.taxPayerId.reset(); }},
             {"taxpayerId is required", [](auto &b) { b.taxPayerId.reset(); b.invoiceType.reset(); }},
             {"taxpayerId is required", [](auto &b) { b.taxPayerId = ""; }},
             {"invoiceType is required", [](auto &b) { b.invoiceType.reset(); b.transactionType.reset(); }},
             {"transactionType is required", [](auto &b) { b.transactionType.reset(); b.totalAmount.reset(); }},
             {"totalAmount is required", [](auto &b) { b.totalAmount.reset(); b.taxCategories.reset(); }},
             {"taxCategories is required and cannot be empty", [](auto &b) { b.taxCategories.reset(); }},
             {"taxCategories is required and cannot be empty", [](auto &b) { b.taxCategories->clear(); b.taxGroupRevision.reset(); }},
         }) {
        SCOPED_TRACE(c.message);
        SignInvoiceRequestBuilder builder = completeBuilder();
        c.change(builder);
        try {
            (void)builder.build();
            FAIL() << "built";
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    SignInvoiceRequestBuilder builder = completeBuilder();
    // The revision is checked after the tax list, as the last case above shows.
    builder.taxGroupRevision.reset();
    EXPECT_THROW((void)builder.build(), ArgumentError);
}

TEST(SignInvoiceRequest, TakesItsFieldsFromRequestAndEnvironment)
{
    ClockGuard guard;
    std::int64_t now = DateTime::parse("2025-03-04T05:06:07.123456Z").microsecondsSinceEpoch();
    Clock::setSource([&now] { return now; });

    const Environment environment = test::sampleEnvironment();
    InvoiceRequest request = test::sampleRequest();
    request.buyerId = "10:123456789";
    request.transactionType = TransactionType::refund;
    // Label E is charged by quantity: 3 pieces at 0.5 give the 1.5 in the JSON below, while 0.5
    // percent of the price would be under 0.01.
    request.items->push_back({.gtin = "1234567890123", .labels = std::vector<std::string>{"E"}, .name = "Bag",
                              .quantity = 3.0, .totalAmount = 1.5, .unitPrice = 0.5});

    const SignInvoiceRequest first = SignInvoiceRequest::builder().withParams(request, environment).build();
    EXPECT_EQ(first.dateTime(), DateTime::parse("2025-03-04T05:06:07.123456Z"));
    EXPECT_TRUE(first.dateTime().isUtc());
    EXPECT_EQ(first.taxPayerId(), "100200300");
    EXPECT_EQ(first.buyerId(), "10:123456789");
    EXPECT_EQ(first.invoiceType(), 0);
    EXPECT_EQ(first.transactionType(), 1);
    EXPECT_EQ(first.totalAmount(), 122.51);
    EXPECT_EQ(first.taxGroupRevision(), 3);
    ASSERT_EQ(first.taxCategories().size(), 2u);
    EXPECT_EQ(first.taxCategories()[0].orderId, 4);
    EXPECT_EQ(first.taxCategories()[1].orderId, 7);
    // The order id goes to the card but not into the JSON. The amount 20.1684 matches taxes
    // rounded per item to four places, 18.3367 on 110.02 plus 1.8317 on 10.99; rounding once on
    // 121.01 would give 20.1683.
    EXPECT_EQ(writeJson(first.toJson()),
              R"({"dateTime":"2025-03-04T05:06:07.123456Z","taxPayerId":"100200300","buyerId":"10:123456789",)"
              R"("invoiceType":0,"transactionType":1,"totalAmount":122.51,"taxCategories":[)"
              R"({"label":"A","rate":20.0,"amount":20.1684,"categoryType":0,"categoryName":"VAT"},)"
              R"({"label":"E","rate":0.5,"amount":1.5,"categoryType":2,"categoryName":"ECO"}],"taxGroupRevision":3})");

    // the signing time is the time of building, not of the invoice
    now += 1000;
    // The added 1000 microseconds are one millisecond, the unit of the time field, so just the
    // first eight bytes may differ.
    const SignInvoiceRequest second = SignInvoiceRequest::builder().withParams(request, environment).build();
    // Encoded after the clock has moved, yet first keeps the time it took earlier.
    const Bytes a = first.commandData();
    const Bytes b = second.commandData();
    EXPECT_NE(Bytes(a.begin(), a.begin() + 8), Bytes(b.begin(), b.begin() + 8));
    EXPECT_EQ(Bytes(a.begin() + 8, a.end()), Bytes(b.begin() + 8, b.end()));
}

TEST(SignInvoiceRequest, WithParamsFailures)
{
    Environment environment = test::sampleEnvironment();
    InvoiceRequest request = test::sampleRequest();
    request.invoiceType.reset();
    // withParams itself throws here, before build is reached.
    EXPECT_THROW((void)SignInvoiceRequest::builder().withParams(request, environment), ArgumentError);

    environment.taxConfig.taxRateGroups.clear();
    EXPECT_THROW((void)SignInvoiceRequest::builder().withParams(test::sampleRequest(), environment), StateError);

    // no certificate taxpayer id: "n/a" is what the card is asked to sign
    Environment noTin = test::sampleEnvironment();
    // The substitute text is not empty, so it passes the taxpayer check in build.
    noTin.secureElement.certData.extensions.clear();
    EXPECT_EQ(SignInvoiceRequest::builder().withParams(test::sampleRequest(), noTin).build().taxPayerId(), "n/a");
}
