#include "models/card/cert_data.h"

#include "models/exceptions/app_exception.h"
#include "utils/helpers.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>

#include <map>
#include <memory>

namespace korvena {

namespace {

// --- a small DER reader, enough to walk the certificate structure ---

struct Tlv
{
    std::uint8_t identifier = 0;    // first identifier octet
    std::span<const std::uint8_t> content;
};

constexpr std::uint8_t tagSequence = 0x30;
constexpr std::uint8_t tagOid = 0x06;
constexpr std::uint8_t tagOctetString = 0x04;

// Reads one object at the start of `in`; `consumed` gets its whole length.
std::optional<Tlv> readObject(std::span<const std::uint8_t> in, std::size_t &consumed)
{
    std::size_t pos = 0;
    if (in.empty())
        return std::nullopt;
    Tlv tlv;
    tlv.identifier = in[pos++];
    if ((tlv.identifier & 0x1F) == 0x1F) {    // high tag number form
        do {
            if (pos >= in.size())
                return std::nullopt;
        } while (in[pos++] & 0x80);
    }
    if (pos >= in.size())
        return std::nullopt;
    std::size_t length = in[pos++];
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > sizeof(std::size_t) - 1 || pos + octets > in.size())
            return std::nullopt;    // indefinite lengths are not DER
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = (length << 8) | in[pos++];
    }
    if (length > in.size() - pos)
        return std::nullopt;
    tlv.content = in.subspan(pos, length);
    consumed = pos + length;
    return tlv;
}

std::optional<std::vector<Tlv>> readChildren(std::span<const std::uint8_t> content)
{
    std::vector<Tlv> children;
    while (!content.empty()) {
        std::size_t consumed = 0;
        const std::optional<Tlv> child = readObject(content, consumed);
        if (!child)
            return std::nullopt;
        children.push_back(*child);
        content = content.subspan(consumed);
    }
    return children;
}

std::optional<std::string> oidText(std::span<const std::uint8_t> content)
{
    if (content.empty())
        return std::nullopt;
    std::string out;
    std::uint64_t value = 0;
    bool first = true;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (value > (UINT64_MAX >> 7))
            return std::nullopt;
        value = (value << 7) | (content[i] & 0x7F);
        if (content[i] & 0x80) {
            if (i + 1 == content.size())
                return std::nullopt;
            continue;
        }
        if (first) {
            const std::uint64_t arc0 = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(arc0) + "." + std::to_string(value - 40 * arc0);
            first = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    return out;
}

std::string latin1ToUtf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// --- OpenSSL helpers ---

struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};

struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};

std::string openSslError()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string("unknown error") : text;
}

std::string objectText(const ASN1_OBJECT *object)
{
    char buffer[128];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    return length > 0 ? std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1)) : std::string();
}

DateTime toDateTime(const ASN1_TIME *time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return {};
    DateTime::Fields f;
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    return DateTime::fromFields(f, true);
}

std::string formatDay(const DateTime &value)
{
    const DateTime::Fields f = value.toUtc().fields();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", f.year, f.month, f.day);
    return buffer;
}

const CertificateInfoExt *firstWithSuffix(const std::vector<CertificateInfoExt> &extensions, std::string_view suffix)
{
    for (const CertificateInfoExt &ext : extensions) {
        if (ext.oid.ends_with(suffix))
            return &ext;
    }
    return nullptr;
}

void removeAll(std::string &text, std::string_view what)
{
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

} // namespace

std::vector<CertificateInfoExt> CertDataHelpers::parseCertExtensions(std::span<const std::uint8_t> der)
{
    std::size_t consumed = 0;
    const std::optional<Tlv> outer = readObject(der, consumed);
    if (!outer || outer->identifier != tagSequence)
        return {};
    const auto certificate = readChildren(outer->content);
    if (!certificate || certificate->empty() || certificate->front().identifier != tagSequence)
        return {};
    const auto tbs = readChildren(certificate->front().content);
    if (!tbs || tbs->size() < 8)
        return {};

    Tlv container = (*tbs)[7];
    if (container.identifier != tagSequence) {
        // [3] EXPLICIT: the extensions are the one object inside the tag.
        const std::optional<Tlv> inner = readObject(container.content, consumed);
        if (!inner || inner->identifier != tagSequence)
            return {};
        container = *inner;
    }
    const auto elements = readChildren(container.content);
    if (!elements)
        return {};

    std::vector<CertificateInfoExt> kept;
    for (const Tlv &element : *elements) {
        if (element.identifier != tagSequence)
            continue;
        const auto parts = readChildren(element.content);
        if (!parts || parts->size() < 2 || (*parts)[0].identifier != tagOid)
            continue;
        const Tlv &value = parts->size() >= 3 ? (*parts)[2] : (*parts)[1];
        if (value.identifier != tagOctetString)
            continue;
        const std::optional<std::string> oid = oidText((*parts)[0].content);
        if (!oid || !oid->starts_with(privateArc))
            continue;
        kept.push_back({*oid, latin1ToUtf8(value.content)});
    }
    return kept;
}

CertData CertData::fromDer(std::span<const std::uint8_t> der)
{
    // The card gives DER; the certificate reader takes PEM.
    ERR_clear_error();
    const std::string pem = derToPem(Bytes(der.begin(), der.end()));
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<X509, X509Free> x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!x509)
        throw FormatException("Cannot read the card certificate", openSslError());

    std::map<std::string, std::string> attributes;
    const X509_NAME *subject = X509_get_subject_name(x509.get());
    const int count = subject ? X509_NAME_entry_count(subject) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, i);
        const std::string oid = objectText(X509_NAME_ENTRY_get_object(entry));
        unsigned char *utf8 = nullptr;
        const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
        const int length = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
        if (length >= 0) {
            attributes[oid] = std::string(reinterpret_cast<const char *>(utf8), static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
        } else {
            attributes[oid] = "Unknown OID (" + oid + ")";
        }
    }
    ERR_clear_error();

    const auto field = [&attributes](const char *oid) -> std::optional<std::string> {
        const auto it = attributes.find(oid);
        return it == attributes.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    CertData cert;
    cert.commonName = field("2.5.4.3");
    cert.serialNumber = field("2.5.4.5");
    cert.organization = field("2.5.4.10");
    cert.organizationalUnit = field("2.5.4.11");
    cert.street = field("2.5.4.9");
    cert.locality = field("2.5.4.7");
    cert.state = field("2.5.4.8");
    cert.country = field("2.5.4.6");
    cert.extensions = CertDataHelpers::parseCertExtensions(der);
    cert.certificate.assign(der.begin(), der.end());
    cert.notBefore = toDateTime(X509_get0_notBefore(x509.get()));
    cert.notAfter = toDateTime(X509_get0_notAfter(x509.get()));
    return cert;
}

std::string CertData::tin() const
{
    const CertificateInfoExt *ext = firstWithSuffix(extensions, ".6");
    return ext ? ext->value : std::string("n/a");
}

std::string CertData::apiEndpoint() const
{
    const CertificateInfoExt *ext = firstWithSuffix(extensions, ".5");
    return ext ? ext->value : std::string("n/a");
}

std::string CertData::host() const
{
    std::string endpoint = apiEndpoint();
    if (endpoint == "n/a")
        return endpoint;
    removeAll(endpoint, "https://");
    removeAll(endpoint, "http://");
    return endpoint;
}

std::string CertData::envId() const
{
    if (extensions.empty())
        throw StateError("The certificate has no extension that names the environment");
    std::string rest = extensions.front().oid;
    removeAll(rest, std::string(CertDataHelpers::privateArc) + ".");
    const std::size_t firstDot = rest.find('.');
    if (firstDot == std::string::npos)
        throw StateError("The certificate extension " + extensions.front().oid + " names no environment");
    const std::size_t secondDot = rest.find('.', firstDot + 1);
    return rest.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
}

std::string CertData::validFrom() const
{
    return formatDay(notBefore);
}

std::string CertData::validTo() const
{
    return formatDay(notAfter);
}

std::string CertData::toString() const
{
    const std::pair<const char *, const std::optional<std::string> *> lines[] = {
        {"CN=", &commonName}, {"SN=", &serialNumber}, {"O=", &organization}, {"OU=", &organizationalUnit},
        {"STREET=", &street}, {"L=", &locality}, {"ST=", &state}, {"C=", &country},
    };
    std::string out;
    for (const auto &[label, value] : lines) {
        if (!value->has_value())
            continue;
        if (!out.empty())
            out += "\n";
        out += label;
        out += **value;
    }
    return out;
}

} // namespace korvena
