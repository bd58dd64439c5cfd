#pragma once

#include <string>

namespace korvena {

// One kept private extension of the card certificate.
struct CertificateInfoExt
{
    std::string oid;    // dotted text
    // The extension's content bytes, one character per byte (code = byte value), as UTF-8.
    std::string value;

    friend bool operator==(const CertificateInfoExt &, const CertificateInfoExt &) = default;
};

} // namespace korvena
