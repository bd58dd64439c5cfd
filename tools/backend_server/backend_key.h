#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace backend {

// The back end's own RSA key: opens the audit packages the cards encrypt for it and signs the
// answer to a proof of audit.
class BackendKey
{
public:
    // Throws std::runtime_error when the PEM file does not read.
    explicit BackendKey(const std::string &pemFile);

    struct Opened
    {
        std::optional<std::string> invoice; // the decrypted audit data
        std::string error;                  // why not, when it is absent
    };
    // The package's "key" and "iv" opened with the key, then its "payload" with AES-256-CBC.
    [[nodiscard]] Opened open(const std::string &keyBase64, const std::string &ivBase64,
                              const std::string &payloadBase64) const;
    // Base64 of the PKCS#1 v1.5 SHA-256 signature over the bytes that base64 holds; empty when
    // it is not Base64.
    [[nodiscard]] std::string signProof(const std::string &base64) const;
    // The card's sum and limit inside a START AUDIT answer (Base64): the block encrypted for the
    // back end comes first. None when it does not open.
    struct AuditAmounts
    {
        std::uint64_t sum = 0;
        std::uint64_t limit = 0;
    };
    [[nodiscard]] std::optional<AuditAmounts> openAuditRequest(const std::string &base64) const;

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

std::optional<std::string> fromBase64(const std::string &text);
std::string toBase64(const std::string &bytes);

} // namespace backend
