#pragma once

#include "models/card/certificate_info_ext.h"
#include "utils/bytes.h"
#include "utils/date_time.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvena {

// Subject fields and private extensions of the card's X.509 certificate.
struct CertData
{
    std::optional<std::string> commonName;          // 2.5.4.3
    std::optional<std::string> serialNumber;        // 2.5.4.5, the secure element's UID
    std::optional<std::string> organization;        // 2.5.4.10
    std::optional<std::string> organizationalUnit;  // 2.5.4.11
    std::optional<std::string> street;              // 2.5.4.9
    std::optional<std::string> locality;            // 2.5.4.7
    std::optional<std::string> state;               // 2.5.4.8
    std::optional<std::string> country;             // 2.5.4.6
    std::vector<CertificateInfoExt> extensions;     // kept private extensions, certificate order

    // What is kept of the parsed certificate: its DER form and its validity.
    Bytes certificate;
    DateTime notBefore;
    DateTime notAfter;

    // Throws FormatException carrying the X.509 reader's error when the certificate cannot be read.
    [[nodiscard]] static CertData fromDer(std::span<const std::uint8_t> der);

    // Taxpayer id: the first kept extension whose OID ends with ".6"; "n/a" without one.
    [[nodiscard]] std::string tin() const;
    // Back-end API base URL: the first kept extension whose OID ends with ".5"; "n/a" without one.
    [[nodiscard]] std::string apiEndpoint() const;
    // apiEndpoint without its scheme; names the per-host data folder.
    [[nodiscard]] std::string host() const;
    // The second arc below the private enterprise number of the first kept extension.
    // StateError when there is none.
    [[nodiscard]] std::string envId() const;
    [[nodiscard]] std::string validFrom() const;    // yyyy-MM-dd
    [[nodiscard]] std::string validTo() const;
    // "CN=...\nSN=..." for the subject fields present.
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const CertData &, const CertData &) = default;
};

namespace CertDataHelpers {
inline constexpr const char *privateArc = "1.3.6.1.4.1.49952";
// The private extensions found by walking the DER structure; never fails (empty on any problem).
[[nodiscard]] std::vector<CertificateInfoExt> parseCertExtensions(std::span<const std::uint8_t> der);
} // namespace CertDataHelpers

} // namespace korvena
