/*
 * Runs invoice requests and signing results through InvoiceResultBuilder and checks the finished
 * InvoiceResult. resultOf() does the two steps in their required order, withData() to fill the
 * builder's slots and then build(), and all tests but the last go through it. The last one drives
 * the builder itself to see how build() reacts to empty slots. Expected values come from the
 * shared samples, so the first test also shows which input feeds which field.
 */
#include "card_models/fixtures.h"
#include "card_models/gif_image.h"
#include "models/esdc/invoice_result_builder.h"
#include "models/esdc/verification_url.h"
#include "models/exceptions/app_exception.h"
#include "utils/base64.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace korvena;

namespace {
// The defaults let a test replace just the argument it is about.
InvoiceResult resultOf(const InvoiceRequest &request, const SignInvoiceResult &signResult = test::sampleSignResult(),
                       const Environment &environment = test::sampleEnvironment())
{
    InvoiceResultBuilder builder;
    // waitFor() blocks until the coroutine ends, so build() doesn't run on half-filled slots.
    QCoro::waitFor(builder.withData(request, signResult, environment));
    return builder.build();
}
} // namespace

TEST(InvoiceResultBuilder, CountersNumberAndCardFields)
{
    const Environment environment = test::sampleEnvironment();
    const SignInvoiceResult signResult = test::sampleSignResult();
    const InvoiceResult result = resultOf(test::sampleRequest(), signResult, environment);
    EXPECT_EQ(result.requestedBy, "ABCD1234");
    EXPECT_EQ(result.signedBy, "ABCD1234");
    EXPECT_EQ(result.sdcDateTime, "2024-01-01T00:00:00.000Z");
    // 12 is the counter for the transaction type and 305 the total; NS is the English short form
    // of a normal sale.
    EXPECT_EQ(result.invoiceCounter, "12/305NS");
    EXPECT_EQ(result.invoiceCounterExtension, "NS");
    // The total counter closes the number; the type counter isn't part of it.
    EXPECT_EQ(result.invoiceNumber, "ABCD1234-ABCD1234-305");
    std::vector<TaxItem> taxLines = signResult.items;
    for (TaxItem &line : taxLines)
        line.orderId.reset(); // the card's category number stays with the signing
    EXPECT_EQ(result.taxItems, taxLines);
    EXPECT_EQ(result.verificationUrl, InvoiceResultBuilderMethods::createVerificationUrl(environment, signResult));
    EXPECT_EQ(result.address, "Bulevar 1");
    EXPECT_EQ(result.businessName, "Prodavnica Centar");
    EXPECT_EQ(result.district, "Beograd");
    EXPECT_EQ(result.locationName, "Radnja Jug");
    EXPECT_EQ(result.encryptedInternalData, signResult.encryptedInternalData);
    EXPECT_EQ(result.signature, signResult.signature);
    EXPECT_EQ(result.messages, "Success");
    EXPECT_EQ(result.mrc, "01-0001-ABCDEF1234567");
    EXPECT_EQ(result.taxGroupRevision, 3);
    EXPECT_EQ(result.tin, "100200300");
    EXPECT_EQ(result.totalAmount, 121.01);
    EXPECT_EQ(result.totalCounter, 305);
    EXPECT_EQ(result.transactionTypeCounter, 12);
    ASSERT_TRUE(result.verificationQRCode.has_value());
    EXPECT_FALSE(result.journal.empty());
    // Stored and read back, the result is the one returned.
    EXPECT_EQ(InvoiceResult::fromJson(parseJson(writeJson(result.toJson()))), result);

    // the QR image is that of the URL, 4 pixels per module
    const std::optional<Bytes> gif = base64Decode(*result.verificationQRCode);
    ASSERT_TRUE(gif.has_value());
    const std::optional<test::GifImage> image = test::GifImage::decode(*gif);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width % 4, 0);
}

TEST(InvoiceResultBuilder, CountersInOtherLanguagesAndTypes)
{
    struct Case { const char *language; InvoiceType type; TransactionType transaction; int typeCounter; int total; const char *counter; };
    // The request stays a normal sale in each case, so the letters CR and TS can come only from
    // the signing result. The language comes from the request: the same normal sale that ends in
    // NS in English ends in ПП for sr-Cyrl-RS. 2147483647 is the largest 32-bit int.
    for (const Case &c : std::vector<Case>{
             {"sr-Cyrl-RS", InvoiceType::normal, TransactionType::sale, 12, 305, "12/305ПП"},
             {"en-US", InvoiceType::copy, TransactionType::refund, 1, 1, "1/1CR"},
             {"en-US", InvoiceType::training, TransactionType::sale, 0, 2147483647, "0/2147483647TS"},
         }) {
        SCOPED_TRACE(c.counter);
        InvoiceRequest request = test::sampleRequest();
        request.language = c.language;
        SignInvoiceResult signResult = test::sampleSignResult();
        signResult.invoiceType = c.type;
        signResult.transactionType = c.transaction;
        signResult.transactionTypeCounter = c.typeCounter;
        signResult.totalCounter = c.total;
        const InvoiceResult result = resultOf(request, signResult);
        EXPECT_EQ(result.invoiceCounter, c.counter);
        EXPECT_EQ(result.invoiceNumber, "ABCD1234-ABCD1234-" + std::to_string(c.total));
    }
}

TEST(InvoiceResultBuilder, CertificateWithoutOptionalFields)
{
    Environment environment = test::sampleEnvironment();
    // An absent state becomes "n/a", where the other three become empty text. state feeds
    // district, organizationalUnit feeds businessName, street feeds address and organization feeds
    // locationName.
    environment.secureElement.certData.state.reset();
    environment.secureElement.certData.organizationalUnit.reset();
    environment.secureElement.certData.street.reset();
    environment.secureElement.certData.organization.reset();
    const InvoiceResult result = resultOf(test::sampleRequest(), test::sampleSignResult(), environment);
    EXPECT_EQ(result.district, "n/a");
    EXPECT_EQ(result.businessName, "");
    EXPECT_EQ(result.address, "");
    EXPECT_EQ(result.locationName, "");
}

TEST(InvoiceResultBuilder, OptionsLeaveOutImageOrText)
{
    struct Case { std::optional<InvoiceOptions> options; bool qr; bool journal; };
    // Just the exact text "1" leaves a part out: "0", "true" and " 1" with a leading blank keep
    // it. The first option controls the image and the second the journal, each without touching
    // the other.
    for (const Case &c : std::vector<Case>{
             {std::nullopt, true, true},
             {InvoiceOptions{"1", std::nullopt}, false, true},
             {InvoiceOptions{std::nullopt, "1"}, true, false},
             {InvoiceOptions{"1", "1"}, false, false},
             {InvoiceOptions{"0", "0"}, true, true},
             {InvoiceOptions{"true", " 1"}, true, true},
         }) {
        // A dash marks an absent option, as in "1/-".
        SCOPED_TRACE(c.options ? c.options->omitQRCodeGen.value_or("-") + "/" + c.options->omitTextualRepresentation.value_or("-") : "none");
        InvoiceRequest request = test::sampleRequest();
        request.options = c.options;
        const InvoiceResult result = resultOf(request);
        EXPECT_EQ(result.verificationQRCode.has_value(), c.qr);
        EXPECT_EQ(!result.journal.empty(), c.journal);
        // A left-out image reads as null in the JSON.
        EXPECT_EQ(result.toJson()["verificationQRCode"].is_null(), !c.qr);
    }
}

TEST(InvoiceResultBuilder, EmptyVerificationBase)
{
    // the URL is then the encoded data alone, still long enough for an image
    Environment environment = test::sampleEnvironment();
    environment.verificationUrl.clear();
    const InvoiceResult result = resultOf(test::sampleRequest(), test::sampleSignResult(), environment);
    EXPECT_TRUE(result.verificationQRCode.has_value());
    EXPECT_FALSE(result.verificationUrl.starts_with("http"));
}

TEST(InvoiceResultBuilder, BuildNeedsEverySlotButTheImage)
{
    InvoiceResultBuilder builder;
    // A fresh builder has empty slots, so build() must throw before withData() has run.
    EXPECT_THROW((void)builder.build(), StateError);
    // The samples are temporaries that live until the end of this statement, and waitFor()
    // finishes the task within it.
    QCoro::waitFor(builder.withData(test::sampleRequest(), test::sampleSignResult(), test::sampleEnvironment()));
    builder.verificationQRCode.reset();
    // The image may be missing because the request's options can leave it out.
    EXPECT_NO_THROW((void)builder.build());
    // mrc is the required slot tried here: emptying it after a good build() is enough to make the
    // next one throw.
    builder.mrc.reset();
    EXPECT_THROW((void)builder.build(), StateError);
}
