#pragma once

#include "utils/bytes.h"
#include "utils/date_time.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace korvena {

struct BigNumDeleter
{
    void operator()(BIGNUM *value) const { BN_free(value); }
};
// An owned unsigned big integer.
using BigNum = std::unique_ptr<BIGNUM, BigNumDeleter>;

// The back end's RSA public key as the card gives it. Copies share one immutable key.
class RsaPublicKey
{
public:
    explicit RsaPublicKey(std::shared_ptr<EVP_PKEY> key) : m_key(std::move(key)) {}
    // For EVP_PKEY_encrypt and friends; never null.
    [[nodiscard]] EVP_PKEY *pkey() const { return m_key.get(); }
    [[nodiscard]] BigNum modulus() const;
    [[nodiscard]] BigNum exponent() const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

// The bytes read as one big-endian unsigned number; no bytes give 0.
[[nodiscard]] BigNum bytesToPositiveBigInt(const Bytes &bytes);

// 256 bytes of modulus followed by 3 bytes of exponent; later bytes are ignored.
// Throws GeneralException "Failed to create RSA public key: ..." for fewer than 259 bytes or a key
// the library refuses.
[[nodiscard]] RsaPublicKey bytesToRsaPublicKey(const Bytes &bytes);

// PEM text of an X.509 certificate: Base64 in lines of 64, each line ended by "\n".
[[nodiscard]] std::string derToPem(const Bytes &der);

// "dd.MM.yyyy. HH:mm:ss" in the zone the value carries.
[[nodiscard]] std::string formatDisplayDate(const DateTime &value);

} // namespace korvena
