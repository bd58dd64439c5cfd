/*
 * Checks how the card's answer to a sign command is parsed, and how the result is shown as counter
 * letters and JSON. cardAnswer makes an answer of a chosen length with known bytes in each field,
 * and buildFrom reads it back together with the group revision and tax items that the caller
 * supplies. The length of the answer decides both the size of the internal data and whether a CRC
 * is present, so the tests work around those boundaries.
 */
#include "card_models/fixtures.h"
#include "card_models/hex.h"
#include "models/esdc/invoice_methods.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_result.h"
#include "utils/base64.h"

#include <gtest/gtest.h>

using namespace korvena;
using korvena::test::hex;

namespace {
// The answer must already be long enough, since std::copy overwrites bytes and does not grow the
// vector.
void put(Bytes &answer, std::size_t offset, const Bytes &field)
{
    std::copy(field.begin(), field.end(), answer.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A card answer of `size` bytes: the fixed head, then internal data of 0x11, signature of 0x22,
// and whatever follows numbered from 0xC0.
Bytes cardAnswer(std::size_t size, std::uint8_t invoiceType = 0, std::uint8_t transactionType = 0)
{
    Bytes answer(size, 0);
    put(answer, 0, InvoiceMethods::dateTimeToBytes(DateTime::parse("2024-01-01T00:00:00Z")));
    put(answer, 8, InvoiceMethods::stringToFixedLengthBytes("100200300", 20));
    put(answer, 28, InvoiceMethods::stringToFixedLengthBytes("10:123456789", 20));
    answer[48] = invoiceType;
    answer[49] = transactionType;
    // 121.01 in ten-thousandths is 1210100, or 0x1276F4. The two counters after it have four bytes
    // each: 0x0C is 12 and 0x0131 is 305.
    put(answer, 50, hex("00 00 00 00 12 76 F4"));
    put(answer, 57, hex("00 00 00 0C"));
    put(answer, 61, hex("00 00 01 31"));
    // The head takes 65 bytes and the signature 256, so 65 + 512 + 256 = 833 is the least length
    // with the long internal data.
    const std::size_t internal = size < 833 ? 256 : 512;
    // The min calls keep a cut-off answer, such as one of 576 bytes, from being filled past its
    // end. The size must be at least 65, or the subtraction would wrap around.
    std::fill_n(answer.begin() + 65, std::min(internal, size - 65), 0x11);
    if (size >= 65 + internal)
        std::fill_n(answer.begin() + 65 + static_cast<std::ptrdiff_t>(internal), std::min<std::size_t>(256, size - 65 - internal), 0x22);
    for (std::size_t i = 65 + internal + 256; i < size; ++i)
        answer[i] = static_cast<std::uint8_t>(0xC0 + (i - 65 - internal - 256));
    return answer;
}
} // namespace

TEST(SignInvoiceResult, ParsesAnswersByLength)
{
    struct Case { std::size_t size; std::size_t internal; std::optional<Bytes> crc; };
    // A CRC needs four whole bytes after the signature: 580 leaves 3 and gives none, 581 leaves 4.
    // At 600 the first four are taken and the rest ignored.
    for (const Case &c : std::vector<Case>{
             {577, 256, std::nullopt},
             {580, 256, std::nullopt},
             {581, 256, hex("C0 C1 C2 C3")},
             {600, 256, hex("C0 C1 C2 C3")},
             {833, 512, std::nullopt},
             {837, 512, hex("C0 C1 C2 C3")},
         }) {
        SCOPED_TRACE(c.size);
        const SignInvoiceResult result = SignInvoiceResult::buildFrom(7, cardAnswer(c.size), {});
        EXPECT_EQ(result.sdcDateTime, DateTime::parse("2024-01-01T00:00:00Z"));
        EXPECT_TRUE(result.sdcDateTime.isUtc());
        // The zero bytes in front of the text are removed.
        EXPECT_EQ(result.tin, "100200300");
        EXPECT_EQ(result.buyerId, "10:123456789");
        EXPECT_EQ(result.totalAmount, 121.01);
        EXPECT_EQ(result.transactionTypeCounter, 12);
        EXPECT_EQ(result.totalCounter, 305);
        EXPECT_EQ(base64Decode(result.encryptedInternalData), Bytes(c.internal, 0x11));
        EXPECT_EQ(base64Decode(result.signature), Bytes(256, 0x22));
        EXPECT_EQ(result.crc, c.crc);
        EXPECT_EQ(result.activeGroupRevision, 7);
    }
}

TEST(SignInvoiceResult, RefusesShortOrMalformedAnswers)
{
    // One byte short of the least length, 65 + 256 + 256 = 577.
    try {
        (void)SignInvoiceResult::buildFrom(0, cardAnswer(576), {});
        FAIL() << "a 576-byte answer was accepted";
    } catch (const GeneralException &e) {
        EXPECT_EQ(e.message(), "Response data too short: 576 bytes");
    }
    // Type bytes without a matching value are refused: 5 for the invoice, and 2 for the
    // transaction, where 0 is a sale and 1 a refund.
    EXPECT_THROW((void)SignInvoiceResult::buildFrom(0, cardAnswer(577, 5, 0), {}), ArgumentError);
    EXPECT_THROW((void)SignInvoiceResult::buildFrom(0, cardAnswer(577, 0, 2), {}), ArgumentError);
    Bytes badText = cardAnswer(577);
    // Byte 27 is the last of the taxpayer field, which runs from 8 to 27, and 0xFF never occurs in
    // UTF-8.
    badText[27] = 0xFF;
    EXPECT_THROW((void)SignInvoiceResult::buildFrom(0, badText, {}), FormatException);
}

TEST(SignInvoiceResult, AnswerWithoutBuyer)
{
    Bytes answer = cardAnswer(577, 2, 1);
    // A buyer field of zeros is read as empty text, not as an error.
    std::fill_n(answer.begin() + 28, 20, 0);
    const SignInvoiceResult result = SignInvoiceResult::buildFrom(0, answer, {});
    EXPECT_EQ(result.buyerId, "");
    EXPECT_EQ(result.invoiceType, InvoiceType::copy);
    EXPECT_EQ(result.transactionType, TransactionType::refund);
    EXPECT_EQ(result.invoiceCounterExtension(), "CR");
}

TEST(SignInvoiceResult, CounterExtensions)
{
    struct Case { InvoiceType type; TransactionType transaction; const char *plain; const char *english; const char *serbian; };
    // One letter stands for the invoice type and one for the transaction type. In Cyrillic a
    // normal sale and a proforma sale both give ПП, so the letters alone do not always tell the
    // type.
    for (const Case &c : std::vector<Case>{
             {InvoiceType::normal, TransactionType::sale, "NS", "NS", "ПП"},
             {InvoiceType::normal, TransactionType::refund, "NR", "NR", "ПР"},
             {InvoiceType::proforma, TransactionType::sale, "PS", "PS", "ПП"},
             {InvoiceType::copy, TransactionType::refund, "CR", "CR", "КР"},
             {InvoiceType::training, TransactionType::sale, "TS", "TS", "ОП"},
             {InvoiceType::advance, TransactionType::refund, "AR", "AR", "АР"},
         }) {
        SignInvoiceResult result;
        result.invoiceType = c.type;
        result.transactionType = c.transaction;
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(result.invoiceCounterExtension(), c.plain);
        EXPECT_EQ(result.getLocalizedInvoiceCounterExtension("en-US"), c.english);
        EXPECT_EQ(result.getLocalizedInvoiceCounterExtension("sr-Cyrl-RS"), c.serbian);
        // other tags use the value names
        EXPECT_EQ(result.getLocalizedInvoiceCounterExtension("sr-Latn-RS"), c.plain);
    }
}

TEST(SignInvoiceResult, JsonForm)
{
    const TaxItem tax = test::sampleTaxItem();
    SignInvoiceResult result = SignInvoiceResult::buildFrom(3, cardAnswer(581), {tax});
    const Json json = result.toJson();
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    // The keys are compared in sequence, so Json has to keep the order of insertion; keys sorted
    // by name would fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"sdcDateTime", "tin", "buyerId", "invoiceType", "transactionType",
                                              "totalAmount", "transactionTypeCounter", "totalCounter",
                                              "encryptedInternalData", "signature", "items", "activeGroupRevision", "crc"}));
    // The three millisecond digits are written even when they are zero.
    EXPECT_EQ(json["sdcDateTime"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(json["invoiceType"], "Normal");
    EXPECT_EQ(json["transactionType"], "Sale");
    // The CRC becomes an array of byte values, 0xC0 being 192, unlike the internal data and
    // signature, which are base64 text.
    EXPECT_EQ(writeJson(json["crc"]), "[192,193,194,195]");
    EXPECT_EQ(writeJson(json["items"]), R"([{"label":"A","rate":20.0,"amount":20.1684,"categoryType":0,"categoryName":"VAT"}])");
    result.crc.reset();
    EXPECT_TRUE(result.toJson()["crc"].is_null());
}
