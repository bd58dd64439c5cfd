#pragma once

#include "utils/bytes.h"
#include "utils/json_writer.h"

#include <string>

namespace korvena {

class RsaPublicKey;
struct Invoice;

// One invoice's audit data for the back end: AES-256-CBC ciphertext under a fresh key and IV, both
// encrypted with the back end's RSA key. Content of an outbox file and body of the audit request.
struct AuditPackage
{
    std::string iv;             // Base64 of the RSA-encrypted 16-byte IV
    std::string key;            // Base64 of the RSA-encrypted 32-byte key
    std::string payload;        // Base64 of the ciphertext (no IV in front)
    std::string invoiceNumber;

    // Throws GeneralException "Failed to generate audit package: " + the failure's text.
    [[nodiscard]] static AuditPackage generateFrom(const Invoice &invoice, const RsaPublicKey &publicKey);
    // The same over given audit data bytes.
    [[nodiscard]] static AuditPackage generateFrom(const Bytes &auditData, std::string invoiceNumber,
                                                   const RsaPublicKey &publicKey);

    // All four keys required as texts; throws FormatException.
    [[nodiscard]] static AuditPackage fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const AuditPackage &, const AuditPackage &) = default;
};

} // namespace korvena
