/*
 * Fills a set of optional slots from the request, the signing answer and the card environment,
 * then copies them into a plain result. withData runs withDataButImage first and adds the QR image
 * from the URL stored there; a caller of withDataButImage alone can set the image slot itself.
 * build comes last and throws on an empty slot, the image excepted.
 */
#include "models/esdc/invoice_result_builder.h"

#include "models/data/environment.h"
#include "models/esdc/invoice_request.h"
#include "models/esdc/journal.h"
#include "models/esdc/qr_code.h"
#include "models/esdc/verification_url.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_result.h"

namespace korvena {

namespace {
// False when the options are absent, when the field is unset and for any text but exactly "1", so
// "true" or "01" leaves the option off.
bool isOne(const std::optional<InvoiceOptions> &options, std::optional<std::string> InvoiceOptions::*field)
{
    return options && (*options).*field == std::optional<std::string>("1");
}

template<typename T>
const T &slot(const std::optional<T> &value, const char *name)
{
    if (!value)
        throw StateError(std::string("InvoiceResultBuilder: ") + name + " is not set");
    return *value;
}
} // namespace

QCoro::Task<> InvoiceResultBuilder::withData(InvoiceRequest request, SignInvoiceResult signResult,
                                             Environment environment)
{
    // The URL has to be stored before the image is drawn from it. The builder must outlive the
    // task, since the image is written to its member after the wait.
    withDataButImage(request, signResult, environment);
    if (wantsImage(request))
        verificationQRCode = co_await InvoiceResultBuilderMethods::generateQRCodeBytes(*verificationUrl);
}

bool InvoiceResultBuilder::wantsImage(const InvoiceRequest &request)
{
    return !isOne(request.options, &InvoiceOptions::omitQRCodeGen);
}

void InvoiceResultBuilder::withDataButImage(const InvoiceRequest &request, const SignInvoiceResult &signResult,
                                            const Environment &environment)
{
    language = request.language.value_or("en-US");

    taxItems = signResult.items;
    taxGroupRevision = signResult.activeGroupRevision;

    requestedBy = environment.uid;
    signedBy = environment.uid;
    mrc = environment.deviceSerialNumber;

    const CertData &cert = environment.secureElement.certData;
    address = cert.street.value_or("");
    businessName = cert.organizationalUnit.value_or("");
    district = cert.state.value_or("n/a");
    locationName = cert.organization.value_or("");

    sdcDateTime = signResult.sdcDateTime.toUtc();

    const std::string extension = signResult.getLocalizedInvoiceCounterExtension(language);
    // A type counter of 12 and a total of 345 give "12/345", followed directly by the extension
    // for the request's language.
    invoiceCounter = std::to_string(signResult.transactionTypeCounter) + "/" + std::to_string(signResult.totalCounter)
                     + extension;
    invoiceCounterExtension = extension;
    // Both ids were set from the same uid above, so "ABCD1234" with a total of 345 gives
    // "ABCD1234-ABCD1234-345".
    invoiceNumber = *requestedBy + "-" + *signedBy + "-" + std::to_string(signResult.totalCounter);

    verificationUrl = InvoiceResultBuilderMethods::createVerificationUrl(environment, signResult);
    // Drops an image left from an earlier fill of this builder, which would belong to another URL.
    verificationQRCode.reset();

    messages = "Success";
    tin = signResult.tin;
    totalCounter = signResult.totalCounter;
    transactionTypeCounter = signResult.transactionTypeCounter;
    totalAmount = signResult.totalAmount;
    encryptedInternalData = signResult.encryptedInternalData;
    signature = signResult.signature;

    // createJournal reads tin, invoiceNumber, totalAmount and other slots of this builder, so it
    // must stay below them; on a new builder a slot filled later would print as blank or zero. An
    // omitted text is stored as an empty string, not left unset, because build throws on an unset
    // journal.
    if (isOne(request.options, &InvoiceOptions::omitTextualRepresentation))
        journal = std::string();
    else
        journal = InvoiceResultBuilderMethods::createJournal(*this, request);
}

InvoiceResult InvoiceResultBuilder::build() const
{
    InvoiceResult result;
    result.requestedBy = slot(requestedBy, "requestedBy");
    result.signedBy = slot(signedBy, "signedBy");
    result.sdcDateTime = slot(sdcDateTime, "sdcDateTime").toUtc().toIso8601();
    result.invoiceCounter = slot(invoiceCounter, "invoiceCounter");
    result.invoiceCounterExtension = slot(invoiceCounterExtension, "invoiceCounterExtension");
    result.invoiceNumber = slot(invoiceNumber, "invoiceNumber");
    result.taxItems = slot(taxItems, "taxItems");
    // The card's category number served the signing only; the result holds the tax lines as
    // they are written and stored, so a stored result reads back equal to the one returned.
    for (TaxItem &item : result.taxItems)
        item.orderId.reset();
    result.verificationUrl = slot(verificationUrl, "verificationUrl");
    // Copied without slot because this one may be empty, for instance when the request switched
    // the image off.
    result.verificationQRCode = verificationQRCode;
    result.journal = slot(journal, "journal");
    result.address = slot(address, "address");
    result.businessName = slot(businessName, "businessName");
    result.district = slot(district, "district");
    result.encryptedInternalData = slot(encryptedInternalData, "encryptedInternalData");
    result.locationName = slot(locationName, "locationName");
    result.messages = slot(messages, "messages");
    result.mrc = slot(mrc, "mrc");
    result.signature = slot(signature, "signature");
    result.taxGroupRevision = slot(taxGroupRevision, "taxGroupRevision");
    result.tin = slot(tin, "tin");
    result.totalAmount = slot(totalAmount, "totalAmount");
    result.totalCounter = slot(totalCounter, "totalCounter");
    result.transactionTypeCounter = slot(transactionTypeCounter, "transactionTypeCounter");
    return result;
}

} // namespace korvena
