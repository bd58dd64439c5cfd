/*
 * Checks the JSON form of InvoiceResult in both directions. sampleResult() fills the fields by
 * hand, without the builder, and the tests write it, read it back or damage its JSON first.
 * Reading refuses the missing keys and wrong types tried here, but the QR image may be null or
 * absent, and whole numbers convert between integer and floating point.
 */
#include "card_models/fixtures.h"
#include "models/esdc/invoice_result.h"
#include "models/exceptions/app_exception.h"

#include <gtest/gtest.h>

using namespace korvena;

namespace {
InvoiceResult sampleResult()
{
    InvoiceResult r;
    r.requestedBy = r.signedBy = "ABCD1234";
    r.sdcDateTime = "2024-01-01T00:00:00.000Z";
    r.invoiceCounter = "12/305NS";
    r.invoiceCounterExtension = "NS";
    r.invoiceNumber = "ABCD1234-ABCD1234-305";
    // This tax line still carries order id 4, which lets the first test see that writing drops it.
    const TaxItem tax = test::sampleTaxItem();
    r.taxItems = {tax};
    r.verificationUrl = "https://verify.test.example/v/?vl=Aw%3D%3D";
    r.verificationQRCode = "R0lGODdh";
    r.journal = "line\r\n";
    r.address = "Bulevar 1";
    r.businessName = "Prodavnica";
    r.district = "n/a";
    r.encryptedInternalData = "EQ==";
    r.locationName = "Radnja";
    r.messages = "Success";
    r.mrc = "01-0001-ABCDEF1234567";
    r.signature = "Ig==";
    r.taxGroupRevision = 3;
    r.tin = "100200300";
    r.totalAmount = 121.01;
    r.totalCounter = 305;
    r.transactionTypeCounter = 12;
    return r;
}
} // namespace

TEST(InvoiceResult, JsonKeysInOrderAndReadBack)
{
    const InvoiceResult result = sampleResult();
    const Json json = result.toJson();
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    // The order is part of the check, as the vectors compare position by position.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "requestedBy", "signedBy", "sdcDateTime", "invoiceCounter", "invoiceCounterExtension",
                        "invoiceNumber", "taxItems", "verificationUrl", "verificationQRCode", "journal", "address",
                        "businessName", "district", "encryptedInternalData", "locationName", "messages", "mrc",
                        "signature", "taxGroupRevision", "tin", "totalAmount", "totalCounter", "transactionTypeCounter"}));
    // rate is a double, so 20 is written as 20.0, and orderId isn't written at all.
    EXPECT_EQ(writeJson(json["taxItems"]), R"([{"label":"A","rate":20.0,"amount":20.1684,"categoryType":0,"categoryName":"VAT"}])");

    // a stored result has no order ids
    InvoiceResult expected = result;
    expected.taxItems[0].orderId.reset();
    EXPECT_EQ(InvoiceResult::fromJson(parseJson(writeJson(json))), expected);
}

TEST(InvoiceResult, QrImageMayBeNullOrAbsent)
{
    InvoiceResult result = sampleResult();
    result.verificationQRCode.reset();
    Json json = result.toJson();
    EXPECT_TRUE(json["verificationQRCode"].is_null());
    EXPECT_FALSE(InvoiceResult::fromJson(json).verificationQRCode.has_value());
    // Null and a missing key are separate inputs, so both are read.
    json.erase("verificationQRCode");
    EXPECT_FALSE(InvoiceResult::fromJson(json).verificationQRCode.has_value());
}

TEST(InvoiceResult, RefusesIncompleteOrMistypedRecords)
{
    // An empty optional removes the key, while Json(nullptr) keeps it with a null value; tin is
    // refused in that form.
    const auto changed = [](const char *key, std::optional<Json> value) {
        Json json = sampleResult().toJson();
        if (value)
            json[key] = *value;
        else
            json.erase(key);
        return json;
    };
    struct Case { const char *name; Json json; };
    // Each case differs from a readable result in one key. The QR image may be missing or null,
    // but a number in its place is still refused.
    for (const Case &c : std::vector<Case>{
             {"no mrc", changed("mrc", std::nullopt)},
             {"no journal", changed("journal", std::nullopt)},
             {"null tin", changed("tin", Json(nullptr))},
             {"counter a text", changed("totalCounter", Json("305"))},
             {"amount a text", changed("totalAmount", Json("121.01"))},
             {"tax items an object", changed("taxItems", Json::object())},
             {"tax item a number", changed("taxItems", Json::array({1}))},
             {"qr a number", changed("verificationQRCode", Json(1))},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW((void)InvoiceResult::fromJson(c.json), FormatException);
    }
    // numbers become integers and doubles
    const InvoiceResult read = InvoiceResult::fromJson(changed("totalCounter", Json(305.0)));
    // A whole number written as 305.0 is accepted as an integer, though the text "305" was refused
    // above.
    EXPECT_EQ(read.totalCounter, 305);
    // The other way round, the integer 121 reads as the double 121.0.
    EXPECT_EQ(InvoiceResult::fromJson(changed("totalAmount", Json(121))).totalAmount, 121.0);
}
