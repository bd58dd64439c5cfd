#pragma once

#include "plugin/smart_card_reader.h"

#include <openssl/rsa.h>

namespace pavise {

// The PKCS#1 DigestInfo of a hash for the card; unknown hash types go through unchanged.
[[nodiscard]] Bytes CreateDigestInfo(int nid, const unsigned char *hash, unsigned int length);

// The RSA sign operation of the card-backed key: the card signs, through the signing context.
int smartcard_rsa_sign(int type, const unsigned char *m, unsigned int m_len, unsigned char *sigret,
                       unsigned int *siglen, const RSA *rsa);

} // namespace pavise
