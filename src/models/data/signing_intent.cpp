/*
 * Gathers what a signing needs into one record, turns it into JSON and back, and rebuilds from it
 * the environment for later work. make() copies the request and the signing values, then hands
 * over to under(), the one place that fills the card-dependent fields from an environment;
 * takenOverBy() goes through it too. The back end's key is held as plain bytes and becomes an
 * RsaPublicKey again in environment(). toJson() and fromJson() share their keys, so a change to
 * one must be matched in the other.
 */
#include "models/data/signing_intent.h"

#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_request.h"
#include "utils/base64.h"
#include "utils/helpers.h"

#include <openssl/bn.h>

namespace korvena {

namespace {

constexpr int modulusBytes = 256;
constexpr int exponentBytes = 3;

// Lays out the modulus and then the exponent, 259 bytes in all. BN_bn2binpad pads with leading
// zeros, so the exponent always starts at offset 256; an exponent of 65537 gives 01 00 01. A
// number too large for its field makes it return -1, which ends in the exception.
Bytes keyBytes(const RsaPublicKey &key)
{
    Bytes bytes(modulusBytes + exponentBytes);
    if (BN_bn2binpad(key.modulus().get(), bytes.data(), modulusBytes) != modulusBytes
        || BN_bn2binpad(key.exponent().get(), bytes.data() + modulusBytes, exponentBytes) != exponentBytes)
        throw GeneralException("The back end's key does not fit the card's layout");
    return bytes;
}

Json optionalText(const std::optional<std::string> &text)
{
    return text ? Json(*text) : Json(nullptr);
}

std::optional<std::string> readOptionalText(const Json &json, const char *key)
{
    // A missing key and a JSON null both count as no value. A value of another type makes get()
    // throw, which fromJson() translates.
    const auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    return found->get<std::string>();
}

const Json &member(const Json &json, const char *key)
{
    // find() also gives end() when json is not an object, so such a record fails here with the
    // key's name in the message. The returned reference points into json and must not outlive it.
    const auto found = json.find(key);
    if (found == json.end())
        throw FormatException(std::string("Signing intent without \"") + key + "\"");
    return *found;
}

} // namespace

SigningIntent SigningIntent::make(std::string entryId, std::string requestId, const InvoiceRequest &request,
                                  const SignInvoiceRequest &signing, const Environment &environment)
{
    SigningIntent intent;
    intent.entryId = std::move(entryId);
    intent.requestId = std::move(requestId);
    intent.request = request;
    intent.signingTime = signing.dateTime();
    intent.totalAmount = signing.totalAmount();
    intent.taxGroupRevision = signing.taxGroupRevision();
    intent.taxCategories = signing.taxCategories();
    // under() copies the intent as it stands, so the signing values have to be set before this
    // line.
    return intent.under(environment);
}

SigningIntent SigningIntent::under(const Environment &environment) const
{
    // Works on a copy: the request, the signing values and askedOf carry over, and this intent
    // stays as it was. A key that does not fit its layout throws, and no intent is returned.
    SigningIntent intent = *this;
    intent.uid = environment.uid;
    intent.deviceSerialNumber = environment.deviceSerialNumber;
    intent.verificationUrl = environment.verificationUrl;
    const CertData &cert = environment.secureElement.certData;
    intent.organization = cert.organization;
    intent.organizationalUnit = cert.organizationalUnit;
    intent.street = cert.street;
    intent.state = cert.state;
    intent.taxCorePublicKey = keyBytes(environment.taxCorePublicKey);
    return intent;
}

SigningIntent SigningIntent::takenOverBy(const Environment &environment) const
{
    SigningIntent intent = under(environment);
    // uid is this intent's own, not the one under() has just written into the copy. An earlier
    // askedOf wins: an intent made for card A, taken over by B and then by C, ends with the UID of
    // C and askedOf A.
    intent.askedOf = askedOf.value_or(uid);
    return intent;
}

Environment SigningIntent::environment(const QString &uidFolder) const
{
    // hostFolder stays empty, so hasFolders() and isValid() are false for this environment; code
    // that receives it must not depend on them.
    Environment environment{.uid = uid,
                            .hostFolder = {},
                            .uidFolder = uidFolder,
                            .taxCorePublicKey = bytesToRsaPublicKey(taxCorePublicKey),
                            .deviceSerialNumber = deviceSerialNumber,
                            .verificationUrl = verificationUrl,
                            .taxConfig = {},
                            .secureElement = {}};
    CertData &cert = environment.secureElement.certData;
    cert.serialNumber = uid;
    cert.organization = organization;
    cert.organizationalUnit = organizationalUnit;
    cert.street = street;
    cert.state = state;
    return environment;
}

Json SigningIntent::toJson() const
{
    Json taxes = Json::array();
    for (const TaxItem &item : taxCategories) {
        Json line = item.toJson();
        // The card's category number is part of what it signs.
        line["orderId"] = item.orderId ? Json(*item.orderId) : Json(nullptr);
        taxes.push_back(std::move(line));
    }
    Json json{
        {"entryId", entryId},
        {"requestId", requestId},
        {"request", request.toJson()},
        {"language", optionalText(request.language)},
        {"signingTime", signingTime.toIso8601()},
        {"totalAmount", totalAmount},
        {"taxGroupRevision", taxGroupRevision},
        {"taxCategories", std::move(taxes)},
        {"uid", uid},
        {"deviceSerialNumber", deviceSerialNumber},
        {"verificationUrl", verificationUrl},
        {"organization", optionalText(organization)},
        {"organizationalUnit", optionalText(organizationalUnit)},
        {"street", optionalText(street)},
        {"state", optionalText(state)},
        {"taxCorePublicKey", base64Encode(taxCorePublicKey)},
    };
    // The key is written only after a takeover; readOptionalText() takes its absence as no value.
    if (askedOf)
        json["askedOf"] = *askedOf;
    return json;
}

SigningIntent SigningIntent::fromJson(const Json &json)
{
    // Errors of the JSON library, such as a number where a text is expected, leave as
    // FormatException. Other exceptions, among them those of member(), pass through unchanged.
    try {
        SigningIntent intent;
        intent.entryId = member(json, "entryId").get<std::string>();
        intent.requestId = member(json, "requestId").get<std::string>();
        intent.request = InvoiceRequest::fromJson(member(json, "request"));
        // Must follow the line above, which replaces the whole request; a language set earlier
        // would be lost.
        intent.request.language = readOptionalText(json, "language");
        intent.signingTime = DateTime::parse(member(json, "signingTime").get<std::string>());
        intent.totalAmount = member(json, "totalAmount").get<double>();
        intent.taxGroupRevision = member(json, "taxGroupRevision").get<std::int64_t>();
        for (const Json &line : member(json, "taxCategories"))
            intent.taxCategories.push_back(TaxItem::fromJson(line));
        intent.uid = member(json, "uid").get<std::string>();
        intent.deviceSerialNumber = member(json, "deviceSerialNumber").get<std::string>();
        intent.verificationUrl = member(json, "verificationUrl").get<std::string>();
        intent.organization = readOptionalText(json, "organization");
        intent.organizationalUnit = readOptionalText(json, "organizationalUnit");
        intent.street = readOptionalText(json, "street");
        intent.state = readOptionalText(json, "state");
        const std::optional<Bytes> key = base64Decode(member(json, "taxCorePublicKey").get<std::string>());
        // Bad input shows as an empty optional, so this check has to come before the dereference
        // below.
        if (!key)
            throw FormatException("Signing intent with a key that is not Base64");
        intent.taxCorePublicKey = *key;
        intent.askedOf = readOptionalText(json, "askedOf");
        return intent;
    } catch (const Json::exception &e) {
        throw FormatException(std::string("Signing intent not readable: ") + e.what());
    }
}

} // namespace korvena
