/*
 * Decodes a fixed-offset binary answer into the result's fields and writes them out as JSON or as
 * a two-letter counter code. buildFrom runs the private parser first and then adds the tax items
 * and group revision, which come from the caller and not from the bytes. The parser and
 * totalCounterIn share one minimum length, and both read the total counter at offset 61, so a
 * layout change has to be made in both.
 */
#include "models/se/sign_invoice_result.h"

#include "models/esdc/invoice_methods.h"
#include "models/exceptions/app_exception.h"
#include "utils/base64.h"
#include "utils/text.h"

#include <QString>

namespace korvena {

namespace {
// 65 bytes of fixed fields, the shorter 256-byte internal data and a 256-byte signature: 577
// bytes.
constexpr std::size_t minimumLength = 65 + 256 + 256;
// 65 + 512 + 256, the shortest answer that can hold the longer internal data.
constexpr std::size_t longInternalDataFrom = 833;

// Cuts through QString because std::string counts bytes: a Cyrillic letter takes two in UTF-8 and
// would be split. Empty text gives empty text.
std::string firstCharacter(const std::string &text)
{
    return QString::fromStdString(text).left(1).toStdString();
}
} // namespace

SignInvoiceResult SignInvoiceResult::buildFrom(std::int64_t activeGroupRevision, std::span<const std::uint8_t> data,
                                               std::vector<TaxItem> items)
{
    SignInvoiceResult result;
    result.parseInvoiceResponse(data);
    result.items = std::move(items);
    result.activeGroupRevision = activeGroupRevision;
    return result;
}

std::optional<std::int32_t> SignInvoiceResult::totalCounterIn(std::span<const std::uint8_t> data)
{
    if (data.size() < minimumLength)
        return std::nullopt;
    return InvoiceMethods::bytesToInt32(data.subspan(61, 4));
}

void SignInvoiceResult::parseInvoiceResponse(std::span<const std::uint8_t> data)
{
    const std::size_t n = data.size();
    if (n < minimumLength)
        throw GeneralException("Response data too short: " + std::to_string(n) + " bytes");
    // The length alone tells the two layouts apart: 581 bytes (short layout plus CRC) gives 256,
    // 833 gives 512.
    const std::size_t internalLength = n < longInternalDataFrom ? 256 : 512;

    sdcDateTime = InvoiceMethods::bytesToDateTime(data.subspan(0, 8)).toUtc();
    tin = InvoiceMethods::bytesToString(data.subspan(8, 20));
    buyerId = InvoiceMethods::bytesToString(data.subspan(28, 20));
    invoiceType = invoiceTypeFromValue(data[48]);
    transactionType = transactionTypeFromValue(data[49]);
    totalAmount = InvoiceMethods::bytesToAmount(data.subspan(50, 7));
    transactionTypeCounter = InvoiceMethods::bytesToInt32(data.subspan(57, 4));
    totalCounter = InvoiceMethods::bytesToInt32(data.subspan(61, 4));
    encryptedInternalData = base64Encode(data.subspan(65, internalLength));
    signature = base64Encode(data.subspan(65 + internalLength, 256));
    // The CRC follows the signature at 65 + internalLength + 256 and needs four more bytes, so it
    // is read from 581 bytes up in the short layout and from 837 in the long one.
    if (n >= internalLength + 325) {
        const auto crcBytes = data.subspan(321 + internalLength, 4);
        crc = Bytes(crcBytes.begin(), crcBytes.end());
    } else {
        crc.reset();
    }
}

Json SignInvoiceResult::toJson() const
{
    Json taxItems = Json::array();
    for (const TaxItem &item : items)
        taxItems.push_back(item.toJson());
    // Stays null without a CRC; otherwise it becomes an array of four byte values, not Base64 like
    // the other binary fields.
    Json crcJson = nullptr;
    if (crc) {
        crcJson = Json::array();
        for (const std::uint8_t b : *crc)
            crcJson.push_back(b);
    }
    return Json{
        {"sdcDateTime", sdcDateTime.toUtc().toIso8601()},
        {"tin", tin},
        {"buyerId", buyerId ? Json(*buyerId) : Json(nullptr)},
        {"invoiceType", InvoiceTypeExtension::jsonName(invoiceType)},
        {"transactionType", TransactionTypeExtension::jsonName(transactionType)},
        {"totalAmount", totalAmount},
        {"transactionTypeCounter", transactionTypeCounter},
        {"totalCounter", totalCounter},
        {"encryptedInternalData", encryptedInternalData},
        {"signature", signature},
        {"items", std::move(taxItems)},
        {"activeGroupRevision", activeGroupRevision},
        {"crc", std::move(crcJson)},
    };
}

std::string SignInvoiceResult::invoiceCounterExtension() const
{
    return toUpper(firstCharacter(InvoiceTypeExtension::name(invoiceType))
                   + firstCharacter(TransactionTypeExtension::name(transactionType)));
}

std::string SignInvoiceResult::getLocalizedInvoiceCounterExtension(std::string_view languageTag) const
{
    return toUpper(firstCharacter(InvoiceTypeExtension::localeString(invoiceType, languageTag))
                   + firstCharacter(TransactionTypeExtension::localeString(transactionType, languageTag)));
}

} // namespace korvena
