#pragma once

#include "utils/bytes.h"

#include <string>
#include <utility>
#include <vector>

namespace korvena::test {

// A self-signed certificate in DER, made with OpenSSL, shaped like a fiscal card certificate.
struct TestCertificate
{
    struct Extension
    {
        std::string oid;
        Bytes value;    // content of the extension's OCTET STRING
        bool critical = false;
    };

    std::vector<std::pair<std::string, std::string>> subject;    // OID, UTF-8 value
    std::vector<Extension> extensions;
    std::string notBefore = "20240101000000Z";
    std::string notAfter = "20290630235959Z";

    [[nodiscard]] Bytes toDer() const;
};

[[nodiscard]] inline Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace korvena::test
