/*
 * Turns a finished invoice result into JSON and reads such JSON back. toJson and fromJson spell
 * the same key names separately, so a key renamed or added in one must change in the other, or
 * written results stop reading back. Both hand each tax line to TaxItem, which decides the shape
 * of its own entry. Reading ends with an exception at the first field that fails, so the caller
 * gets a whole result or none.
 */
#include "models/esdc/invoice_result.h"

#include "models/exceptions/app_exception.h"
#include "utils/json_fields.h"

namespace korvena {

Json InvoiceResult::toJson() const
{
    // Starting from an array keeps an invoice without tax lines as an empty list, which fromJson
    // needs because it reads this key through requiredArray.
    Json taxes = Json::array();
    for (const TaxItem &item : taxItems)
        taxes.push_back(item.toJson());
    // The QR image is the one value that can be missing; it becomes an explicit null, so its key
    // is written in either case. Both branches are wrapped in Json because the conditional needs
    // one common type.
    return Json{
        {"requestedBy", requestedBy},
        {"signedBy", signedBy},
        {"sdcDateTime", sdcDateTime},
        {"invoiceCounter", invoiceCounter},
        {"invoiceCounterExtension", invoiceCounterExtension},
        {"invoiceNumber", invoiceNumber},
        {"taxItems", std::move(taxes)},
        {"verificationUrl", verificationUrl},
        {"verificationQRCode", verificationQRCode ? Json(*verificationQRCode) : Json(nullptr)},
        {"journal", journal},
        {"address", address},
        {"businessName", businessName},
        {"district", district},
        {"encryptedInternalData", encryptedInternalData},
        {"locationName", locationName},
        {"messages", messages},
        {"mrc", mrc},
        {"signature", signature},
        {"taxGroupRevision", taxGroupRevision},
        {"tin", tin},
        {"totalAmount", totalAmount},
        {"totalCounter", totalCounter},
        {"transactionTypeCounter", transactionTypeCounter},
    };
}

InvoiceResult InvoiceResult::fromJson(const Json &json)
{
    using namespace JsonFields;
    requireObject(json, "InvoiceResult");
    InvoiceResult result;
    result.requestedBy = requiredText(json, "requestedBy");
    result.signedBy = requiredText(json, "signedBy");
    result.sdcDateTime = requiredText(json, "sdcDateTime");
    result.invoiceCounter = requiredText(json, "invoiceCounter");
    result.invoiceCounterExtension = requiredText(json, "invoiceCounterExtension");
    result.invoiceNumber = requiredText(json, "invoiceNumber");
    for (const Json &item : requiredArray(json, "taxItems")) {
        // Each entry is checked to be an object, under the name of its list, before TaxItem reads
        // keys from it.
        requireObject(item, "taxItems");
        result.taxItems.push_back(TaxItem::fromJson(item));
    }
    result.verificationUrl = requiredText(json, "verificationUrl");
    result.verificationQRCode = optionalText(json, "verificationQRCode");
    result.journal = requiredText(json, "journal");
    result.address = requiredText(json, "address");
    result.businessName = requiredText(json, "businessName");
    result.district = requiredText(json, "district");
    result.encryptedInternalData = requiredText(json, "encryptedInternalData");
    result.locationName = requiredText(json, "locationName");
    result.messages = requiredText(json, "messages");
    result.mrc = requiredText(json, "mrc");
    result.signature = requiredText(json, "signature");
    result.taxGroupRevision = requiredInteger(json, "taxGroupRevision");
    result.tin = requiredText(json, "tin");
    result.totalAmount = requiredDouble(json, "totalAmount");
    result.totalCounter = requiredInteger(json, "totalCounter");
    result.transactionTypeCounter = requiredInteger(json, "transactionTypeCounter");
    return result;
}

} // namespace korvena
