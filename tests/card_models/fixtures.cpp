/*
 * Builds the matching sample objects that the card model tests share: a card environment, a
 * request, the card's signing answer and its tax line. The values agree across the functions, so a
 * test can hand them to the result builder together. Changing a uid, counter, amount or date here
 * also changes what the tests must expect. Each call returns a new object, which a test may alter
 * freely.
 */
#include "card_models/fixtures.h"

#include "models/esdc/invoice_methods.h"
#include "utils/base64.h"
#include "utils/helpers.h"

namespace korvena::test {

Environment sampleEnvironment()
{
    // The 0x5A fill is even, so setting byte 255 to 0x01 makes the first 256 bytes an odd number,
    // as an RSA modulus must be. The last three bytes, 01 00 01, read as 65537, the usual public
    // exponent.
    Bytes keyBytes(259, 0x5A);
    keyBytes[0] = 0xC3;
    keyBytes[255] = 0x01;
    keyBytes[256] = 0x01, keyBytes[257] = 0x00, keyBytes[258] = 0x01;

    SecureElement element;
    element.version = "3.2.2";
    element.certData.commonName = "Radnja Jug Prodavnica";
    element.certData.serialNumber = "ABCD1234";
    element.certData.organization = "Radnja Jug";
    element.certData.organizationalUnit = "Prodavnica Centar";
    element.certData.street = "Bulevar 1";
    element.certData.state = "Beograd";
    element.certData.extensions = {{"1.3.6.1.4.1.49952.1.2.6", "100200300"},
                                   {"1.3.6.1.4.1.49952.1.2.5", "https://api.test.example/"}};
    element.pin = "1234";

    // The folders stay empty here; a test that needs a valid environment sets them to real ones.
    return Environment{
        .uid = "ABCD1234",
        .hostFolder = {},
        .uidFolder = {},
        .taxCorePublicKey = bytesToRsaPublicKey(keyBytes),
        .deviceSerialNumber = "01-0001-ABCDEF1234567",
        .verificationUrl = "https://verify.test.example/v/?vl=",
        .taxConfig = TaxConfig::fromJson(parseJson(R"({"taxRateGroups":[{"validFrom":"2024-01-01T00:00:00.000Z","groupId":3,
            "taxCategories":[{"name":"VAT","categoryType":0,"orderId":4,"taxRates":[{"label":"A","rate":20}]},
                             {"name":"ECO","categoryType":2,"orderId":7,"taxRates":[{"label":"E","rate":0.5}]}]}]})")),
        .secureElement = element,
    };
}

InvoiceRequest sampleRequest()
{
    InvoiceRequest request;
    request.cashier = "Test_Cashier";
    request.invoiceNumber = "POS2024/1";
    request.invoiceType = InvoiceType::normal;
    request.transactionType = TransactionType::sale;
    request.items = std::vector<InvoiceItem>{
        {.gtin = std::nullopt, .labels = std::vector<std::string>{"A"}, .name = "Cookies", .quantity = 2.0,
         .totalAmount = 110.02, .unitPrice = 55.01},
        {.gtin = "0987654321098", .labels = std::vector<std::string>{"A"}, .name = "Milk", .quantity = 1.0,
         .totalAmount = 10.99, .unitPrice = 10.99},
    };
    // 110.02 + 10.99 = 121.01, which is also the signed total in sampleSignResult().
    request.payment = std::vector<InvoicePayment>{{.amount = 121.01, .paymentType = PaymentType::cash}};
    request.language = "en-US";
    return request;
}

SignInvoiceResult sampleSignResult()
{
    SignInvoiceResult result;
    // The sample tax group is valid from this same instant.
    result.sdcDateTime = DateTime::parse("2024-01-01T00:00:00Z");
    result.tin = "100200300";
    result.buyerId = "";
    result.invoiceType = InvoiceType::normal;
    result.transactionType = TransactionType::sale;
    result.totalAmount = 121.01;
    result.transactionTypeCounter = 12;
    result.totalCounter = 305;
    result.encryptedInternalData = base64Encode(Bytes(256, 0x11));
    result.signature = base64Encode(Bytes(256, 0x22));
    const TaxItem tax = sampleTaxItem();
    result.items = {tax};
    result.activeGroupRevision = 3;
    return result;
}

TaxItem sampleTaxItem()
{
    TaxItem tax;
    tax.label = "A";
    tax.rate = 20.0;
    // The 20 % contained in each item, rounded to four places and then added: 110.02 / 6 = 18.3367
    // and 10.99 / 6 = 1.8317. Taken from the whole 121.01 it would be 20.1683.
    tax.amount = 20.1684;
    tax.categoryType = 0;
    tax.categoryName = "VAT";
    tax.orderId = 4;
    return tax;
}

} // namespace korvena::test
