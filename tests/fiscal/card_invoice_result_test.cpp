/*
 * Turns what a card reports about a signed invoice into a full invoice result and compares it with
 * fixed texts. card() supplies the report for a chosen invoice and transaction type, environment()
 * the card holder's data, and CardInvoiceResult::build joins the two into numbers, counters and a
 * printed journal. The bytes behind the verification URL are compared with those the builder for
 * freshly signed invoices makes from the same input. Both helpers return fixed values, so a change
 * in either one shifts the expected texts.
 */
#include "fiscal/fiscal_fixture.h"

#include "models/esdc/card_invoice_result.h"
#include "models/esdc/verification_url.h"
#include "models/se/sign_invoice_result.h"
#include "utils/base64.h"

using namespace korvena;

namespace {

class CardInvoiceResultTest : public test::FiscalTest
{
protected:
    static Environment environment()
    {
        Environment env{.uid = "KVTS0001", .hostFolder = {}, .uidFolder = {}, .taxCorePublicKey = backendPublicKey(),
                        .deviceSerialNumber = "01-0001-ABCDEFGHIJKLM",
                        .verificationUrl = "https://verify.test.example/v/?vl=", .taxConfig = {},
                        .secureElement = testSecureElement("1234")};
        env.secureElement.certData.organization = "Radnja Jug";
        // With no organizational unit and no state the result has to fall back: an empty location
        // name and a blank journal line for the first, "n/a" for the second.
        env.secureElement.certData.organizationalUnit.reset();
        env.secureElement.certData.street = "Bulevar 1";
        env.secureElement.certData.state.reset();
        return env;
    }
    static SignInvoiceResult card(InvoiceType type, TransactionType transaction)
    {
        SignInvoiceResult result;
        result.sdcDateTime = DateTime::parse("2024-03-05T07:08:09.000Z");
        result.tin = "123456789";
        result.invoiceType = type;
        result.transactionType = transaction;
        result.totalAmount = 1.13;
        result.transactionTypeCounter = 12;
        result.totalCounter = 305;
        // Filler of 256 bytes each; the tests in this file compare layout and text and do not
        // verify a signature.
        result.encryptedInternalData = base64Encode(Bytes(256, 0x11));
        result.signature = base64Encode(Bytes(256, 0x22));
        return result;
    }
};

} // namespace

TEST_F(CardInvoiceResultTest, NormalSale)
{
    const InvoiceResult result = CardInvoiceResult::build(card(InvoiceType::normal, TransactionType::sale), environment());
    // card() sets no UID, so the environment's UID fills both places, followed by the total
    // counter 305.
    EXPECT_EQ(result.invoiceNumber, "KVTS0001-KVTS0001-305");
    // The counter of this transaction type comes first, then the total counter, then the
    // two-letter extension: 12, 305 and NS.
    EXPECT_EQ(result.invoiceCounter, "12/305NS");
    EXPECT_EQ(result.invoiceCounterExtension, "NS");
    EXPECT_EQ(result.sdcDateTime, "2024-03-05T07:08:09.000Z");
    EXPECT_EQ(result.messages, "Read from card");
    EXPECT_EQ(result.locationName, "");
    EXPECT_EQ(result.district, "n/a");
    EXPECT_EQ(result.mrc, "01-0001-ABCDEFGHIJKLM");
    EXPECT_TRUE(result.taxItems.empty());
    EXPECT_TRUE(result.verificationQRCode.has_value());
    // Full journal lines are 40 characters wide and end in CR LF. Text that cannot be centred
    // exactly leans left: NORMAL SALE has 11 characters, so 14 dashes stand before it and 15
    // after.
    EXPECT_EQ(result.journal,
              "=============FISCAL INVOICE=============\r\n"
              "               123456789\r\n"
              "               Radnja Jug\r\n"
              "\r\n"
              "               Bulevar 1\r\n"
              "                  n/a\r\n"
              "--------------NORMAL SALE---------------\r\n"
              "----------------------------------------\r\n"
              "Total Purchase:                     1.13\r\n"
              "========================================\r\n"
              "SDC time:            05.03.2024 07:08:09\r\n"
              "SDC Invoice No:    KVTS0001-KVTS0001-305\r\n"
              "Invoice Counter:                12/305NS\r\n"
              "========================================\r\n"
              "=========END OF FISCAL INVOICE==========\r\n");

    // An eight-character UID gives the same bytes as a freshly signed invoice's URL; 1.13 is 11300 units.
    const SignInvoiceResult answer = card(InvoiceType::normal, TransactionType::sale);
    const Bytes data = CardInvoiceResult::verificationData(answer, "KVTS0001");
    EXPECT_EQ(data, InvoiceResultBuilderMethods::verificationData(environment(), answer));
    // The amount occupies bytes 25 to 32 as a little-endian 64-bit number: 11300 is 0x2C24, so
    // 0x24 comes first and 0x2C second.
    EXPECT_EQ(Bytes(data.begin() + 25, data.begin() + 33), (Bytes{0x24, 0x2C, 0, 0, 0, 0, 0, 0}));
    // A shorter UID is aligned left and filled with zero bytes.
    const Bytes shortUid = CardInvoiceResult::verificationData(answer, "AB");
    EXPECT_EQ(Bytes(shortUid.begin() + 1, shortUid.begin() + 9), (Bytes{'A', 'B', 0, 0, 0, 0, 0, 0}));
}

TEST_F(CardInvoiceResultTest, RefundAndTrainingTexts)
{
    const std::string refund =
        CardInvoiceResult::build(card(InvoiceType::normal, TransactionType::refund), environment()).journal;
    EXPECT_NE(refund.find("-------------NORMAL REFUND--------------\r\n"), std::string::npos) << refund;
    EXPECT_NE(refund.find("Total Refund:"), std::string::npos);

    const std::string training =
        CardInvoiceResult::build(card(InvoiceType::training, TransactionType::sale), environment()).journal;
    // A training receipt carries the warning as both its first and its last line, where a normal
    // one has the fiscal header and footer.
    EXPECT_TRUE(training.starts_with("======THIS IS NOT A FISCAL INVOICE======\r\n")) << training;
    EXPECT_TRUE(training.ends_with("======THIS IS NOT A FISCAL INVOICE======\r\n")) << training;
}
