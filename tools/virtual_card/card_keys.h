#pragma once

#include "card_state.h"

#include <openssl/evp.h>

#include <memory>

namespace vcard {

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The card's key material, loaded from the files its state names.
class CardKeys
{
public:
    // Throws std::runtime_error when a file is missing or unreadable.
    static CardKeys load(const CardState &state);

    Bytes fiscalCertificate; // DER
    Bytes pkiCertificate;    // DER
    Key fiscalKey;
    Key pkiKey;
    Key backendPublicKey;

    // RSA PKCS#1 v1.5 with SHA-256 over data.
    [[nodiscard]] static Bytes signSha256(EVP_PKEY *key, const Bytes &data);
    // The private-key operation on data padded with PKCS#1 v1.5 type 1 (data is a DigestInfo).
    [[nodiscard]] static Bytes signPkcs1(EVP_PKEY *key, const Bytes &data);
    // The bare private-key operation on a block as long as the modulus.
    [[nodiscard]] static Bytes signRaw(EVP_PKEY *key, const Bytes &block);
    // RSA PKCS#1 v1.5 encryption of short data.
    [[nodiscard]] static Bytes encrypt(EVP_PKEY *key, const Bytes &data);
    // The DigestInfo inside a PKCS#1 v1.5 signature, or nothing when the block is not one.
    [[nodiscard]] static std::optional<Bytes> recover(EVP_PKEY *key, const Bytes &signature);
    // 256-byte modulus then 3-byte exponent.
    [[nodiscard]] static Bytes publicKeyBytes(EVP_PKEY *key);
    [[nodiscard]] static Bytes sha256DigestInfo(const Bytes &data);
    [[nodiscard]] static Bytes randomBytes(std::size_t count);
};

[[nodiscard]] std::string toHex(const Bytes &bytes);
[[nodiscard]] Bytes fromHex(std::string_view hex); // throws std::invalid_argument

} // namespace vcard
