/*
 * Rebuilds an invoice result from the card's answer and the configured environment. build()
 * settles the invoice number and counter first, then makes the verification URL from the bytes of
 * verificationData(), the QR code from that URL and the receipt text from the number and counter.
 * verificationData() packs its fields in a fixed order, while journal() lays out lines on a grid
 * of 40 columns with the small padding helpers. Bad Base64 or an overlong buyer id stops the build
 * with an exception; a failing QR code does not.
 */
#include "models/esdc/card_invoice_result.h"

#include "models/data/environment.h"
#include "models/esdc/invoice_methods.h"
#include "models/esdc/qr_code.h"
#include "models/esdc/verification_url.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_result.h"
#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace korvena::CardInvoiceResult {

namespace {

constexpr std::size_t width = 40;

std::size_t length(const std::string &text)
{
    // Columns are counted in UTF-16 units, not bytes, so a Cyrillic letter, two bytes in UTF-8,
    // takes one column.
    return utf16Length(text);
}

std::string centredBetween(const std::string &text, char sign)
{
    // Text of 38 or more columns is returned without signs. Below that, both sides get at least
    // one, and an odd remainder goes to the right: 21 columns leave 19, split into 9 before and 10
    // after.
    if (length(text) >= width - 2)
        return text;
    const std::size_t missing = width - length(text);
    const std::size_t before = missing / 2;
    return std::string(before, sign) + text + std::string(missing - before, sign);
}

std::string centred(const std::string &text)
{
    // Also keeps the unsigned subtraction below from wrapping. Nothing is added on the right: 9
    // columns just get 15 spaces in front.
    if (length(text) >= width)
        return text;
    return std::string((width - length(text)) / 2, ' ') + text;
}

std::string labelled(const std::string &label, const std::string &value)
{
    // Pushes the value to the right edge: "Total Refund:" and "25.00" use 18 columns and get 22
    // spaces between them. When 40 or more are used, one space still parts them and the line runs
    // past the width.
    const std::size_t used = length(label) + length(value);
    return label + std::string(used < width ? std::max<std::size_t>(width - used, 1) : 1, ' ') + value;
}

bool isFiscal(InvoiceType type)
{
    return type == InvoiceType::normal || type == InvoiceType::advance;
}

std::string capitalised(std::string text)
{
    // Only the first byte changes. The cast to unsigned char is needed because std::toupper is
    // undefined for negative values other than EOF.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

Bytes fixedLeft(const std::string &text, std::size_t size)
{
    // The text is followed by zeros: "AB" in a size of 4 gives 41 42 00 00. Longer text is cut at
    // size.
    Bytes out(size, 0);
    for (std::size_t i = 0; i < size && i < text.size(); ++i)
        out[i] = static_cast<std::uint8_t>(text[i]);
    return out;
}

void append(Bytes &out, const Bytes &part)
{
    out.insert(out.end(), part.begin(), part.end());
}

std::string twoDigits(int value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

} // namespace

Bytes verificationData(const SignInvoiceResult &card, const std::string &uid)
{
    // A missing buyer id is treated as an empty one: a length of 0 with no bytes after it. The
    // length goes into a single byte below, so 255 is the limit, counted in bytes and not in
    // characters; 256 would be stored as 0.
    const std::string buyerId = card.buyerId.value_or(std::string());
    if (buyerId.size() > 255)
        throw std::out_of_range("buyer id too long for the verification data");
    const std::optional<Bytes> internalData = base64Decode(card.encryptedInternalData);
    const std::optional<Bytes> signature = base64Decode(card.signature);
    if (!internalData || !signature)
        throw FormatException("Invalid Base64 in the card's answer");

    // The fields carry no names, so their order and widths are the format. The UID fills two
    // fields of 8 bytes, at offsets 1 and 9, just as build() uses it for both requestedBy and
    // signedBy.
    Bytes out;
    out.push_back(3);
    append(out, fixedLeft(uid, 8));
    append(out, fixedLeft(uid, 8));
    append(out, InvoiceMethods::int32ToBytes(card.totalCounter));
    append(out, InvoiceMethods::int32ToBytes(card.transactionTypeCounter));
    append(out, InvoiceMethods::decimalToBytes(card.totalAmount));
    append(out, InvoiceMethods::dateTimeToBytes(card.sdcDateTime));
    out.push_back(static_cast<std::uint8_t>(wireNumber(card.invoiceType)));
    out.push_back(static_cast<std::uint8_t>(wireNumber(card.transactionType)));
    out.push_back(static_cast<std::uint8_t>(buyerId.size()));
    out.insert(out.end(), buyerId.begin(), buyerId.end());
    append(out, *internalData);
    append(out, *signature);
    // Has to come last, as it is handed the whole buffer written so far.
    InvoiceResultBuilderMethods::appendMd5(out);
    return out;
}

std::string journal(const SignInvoiceResult &card, const Environment &environment, const std::string &invoiceNumber,
                    const std::string &invoiceCounter)
{
    const CertData &cert = environment.secureElement.certData;
    std::vector<std::string> lines;
    lines.push_back(centredBetween(isFiscal(card.invoiceType) ? "FISCAL INVOICE" : "THIS IS NOT A FISCAL INVOICE", '='));
    lines.push_back(centred(card.tin));
    // An absent field still gives an empty line, so the receipt keeps its shape; the buyer line
    // further down is left out instead.
    for (const std::optional<std::string> *field : {&cert.organization, &cert.organizationalUnit, &cert.street})
        lines.push_back(*field ? centred(**field) : std::string());
    lines.push_back(centred(cert.state.value_or("n/a")));
    if (card.buyerId && !card.buyerId->empty())
        lines.push_back(labelled("Buyer:", *card.buyerId));
    lines.push_back(toUpper(centredBetween(capitalised(InvoiceTypeExtension::name(card.invoiceType)) + " "
                                               + capitalised(TransactionTypeExtension::name(card.transactionType)),
                                           '-')));
    lines.push_back(std::string(width, '-'));
    char amount[64];
    // Two decimals, so 7.5 is shown as "7.50"; snprintf cuts the text at the buffer's end rather
    // than writing past it.
    std::snprintf(amount, sizeof amount, "%.2f", card.totalAmount);
    lines.push_back(labelled(card.transactionType == TransactionType::refund ? "Total Refund:" : "Total Purchase:", amount));
    lines.push_back(std::string(width, '='));
    const DateTime::Fields time = card.sdcDateTime.fields();
    lines.push_back(labelled("SDC time:", twoDigits(time.day) + "." + twoDigits(time.month) + "." + std::to_string(time.year)
                                              + " " + twoDigits(time.hour) + ":" + twoDigits(time.minute) + ":"
                                              + twoDigits(time.second)));
    lines.push_back(labelled("SDC Invoice No:", invoiceNumber));
    lines.push_back(labelled("Invoice Counter:", invoiceCounter));
    lines.push_back(std::string(width, '='));
    lines.push_back(centredBetween(isFiscal(card.invoiceType) ? "END OF FISCAL INVOICE" : "THIS IS NOT A FISCAL INVOICE", '='));

    // Each line ends in CR LF, the last one included.
    std::string out;
    for (const std::string &line : lines)
        out += line + "\r\n";
    return out;
}

InvoiceResult build(const SignInvoiceResult &card, const Environment &environment)
{
    const CertData &cert = environment.secureElement.certData;
    InvoiceResult result;
    result.requestedBy = environment.uid;
    result.signedBy = environment.uid;
    result.sdcDateTime = card.sdcDateTime.toIso8601();
    result.invoiceCounterExtension = card.invoiceCounterExtension();
    // A type counter of 5 and a total counter of 12 give "5/12", followed by the extension; the
    // invoice number below uses the total counter alone.
    result.invoiceCounter = std::to_string(card.transactionTypeCounter) + "/" + std::to_string(card.totalCounter)
                            + result.invoiceCounterExtension;
    result.invoiceNumber = environment.uid + "-" + environment.uid + "-" + std::to_string(card.totalCounter);
    // Base64 can contain '+', '/' and '=', which have meanings of their own in a URL, hence the
    // percent-encoding. Exceptions from verificationData() are not caught here and reach the
    // caller.
    result.verificationUrl = environment.verificationUrl
                             + InvoiceResultBuilderMethods::percentEncode(base64Encode(verificationData(card, environment.uid)));
    // The picture is optional: when qrCodeGif() returns nothing or throws, the field keeps its
    // default and the rest of the result is still built.
    try {
        if (const std::optional<Bytes> gif = InvoiceResultBuilderMethods::qrCodeGif(result.verificationUrl))
            result.verificationQRCode = base64Encode(*gif);
    } catch (const std::exception &e) {
        Logger::debug("[InvoiceService.getLastSignedInvoiceFromCard] QR code: " + exceptionText(e));
    }
    // Needs the invoice number and counter set above, so that the receipt shows the same texts as
    // the result's fields.
    result.journal = journal(card, environment, result.invoiceNumber, result.invoiceCounter);
    result.messages = "Read from card";
    result.encryptedInternalData = card.encryptedInternalData;
    result.signature = card.signature;
    result.totalCounter = card.totalCounter;
    result.transactionTypeCounter = card.transactionTypeCounter;
    result.totalAmount = card.totalAmount;
    result.taxGroupRevision = 0;
    result.tin = card.tin;
    result.businessName = cert.organization.value_or("");
    result.locationName = cert.organizationalUnit.value_or("");
    result.address = cert.street.value_or("");
    result.district = cert.state.value_or("n/a");
    result.mrc = environment.deviceSerialNumber;
    return result;
}

} // namespace korvena::CardInvoiceResult
