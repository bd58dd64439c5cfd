/*
 * Packs the fields of a signed invoice into a binary record and turns it into a verification link.
 * createVerificationUrl runs the chain: verificationData lays out the bytes and has appendMd5
 * close them, then come Base64, percent-encoding and the environment's base URL. The record
 * carries no field names, so order and widths are the format, and a change to one field moves
 * those after it.
 */
#include "models/esdc/verification_url.h"

#include "models/data/environment.h"
#include "models/esdc/invoice_methods.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_result.h"
#include "utils/base64.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace korvena::InvoiceResultBuilderMethods {

namespace {
constexpr std::uint8_t dataVersion = 3;
constexpr std::size_t uidWidth = 8;

void append(Bytes &out, const Bytes &part)
{
    out.insert(out.end(), part.begin(), part.end());
}

// Turns undecodable Base64 into a FormatException, in which `what` names the field concerned.
Bytes decoded(const std::string &base64, const char *what)
{
    std::optional<Bytes> bytes = base64Decode(base64);
    if (!bytes)
        throw FormatException(std::string("Invalid Base64 in the card's ") + what);
    return std::move(*bytes);
}

} // namespace

Bytes verificationData(const Environment &environment, const SignInvoiceResult &result)
{
    // A missing buyer id is packed like an empty one: length byte 0 and no text.
    const std::string buyerId = result.buyerId.value_or(std::string());
    // The length goes into a single byte, so 256 would be stored as 0. The limit counts bytes, not
    // characters.
    if (buyerId.size() > 255)
        throw std::out_of_range("buyer id too long for the verification data");
    const Bytes internalData = decoded(result.encryptedInternalData, "internal data");
    const Bytes signature = decoded(result.signature, "signature");

    Bytes out;
    // Spares reallocations. One version byte, two uids of 8, two counters of 4 and three single
    // bytes make 28; the other 16 of the 44 are for amount and time. The last 16 are the MD5.
    out.reserve(44 + buyerId.size() + internalData.size() + signature.size() + 16);
    out.push_back(dataVersion);
    append(out, InvoiceMethods::stringToFixedLengthBytes(environment.uid, uidWidth));
    // The uid fills a second slot; without it the later fields would move by 8 bytes.
    append(out, InvoiceMethods::stringToFixedLengthBytes(environment.uid, uidWidth));
    append(out, InvoiceMethods::int32ToBytes(result.totalCounter));
    append(out, InvoiceMethods::int32ToBytes(result.transactionTypeCounter));
    append(out, InvoiceMethods::decimalToBytes(result.totalAmount));
    append(out, InvoiceMethods::dateTimeToBytes(result.sdcDateTime));
    out.push_back(static_cast<std::uint8_t>(wireNumber(result.invoiceType)));
    out.push_back(static_cast<std::uint8_t>(wireNumber(result.transactionType)));
    out.push_back(static_cast<std::uint8_t>(buyerId.size()));
    out.insert(out.end(), buyerId.begin(), buyerId.end());
    append(out, internalData);
    append(out, signature);
    appendMd5(out);
    return out;
}

void appendMd5(Bytes &data)
{
    // Fetched once: looking the digest up for every invoice cost more than the digest.
    static EVP_MD *const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The fetch result is static, so if no provider offers MD5, later calls throw as well.
    if (!md5 || EVP_Digest(data.data(), data.size(), digest, &length, md5, nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    data.insert(data.end(), digest, digest + length);
}

std::string percentEncode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (const char ch : text) {
        // Unsigned, because a negative char would make c >> 4 index before the digits. For '+',
        // 0x2B, the digits at 2 and 11 give "%2B".
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                                || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

std::string createVerificationUrl(const Environment &environment, const SignInvoiceResult &result)
{
    // Standard Base64 can contain +, / and =, which have meanings of their own in a URL; they
    // become %2B, %2F and %3D.
    return environment.verificationUrl + percentEncode(base64Encode(verificationData(environment, result)));
}

} // namespace korvena::InvoiceResultBuilderMethods
