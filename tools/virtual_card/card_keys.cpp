/*
 * Does the virtual card's RSA work through OpenSSL and converts between bytes and hexadecimal
 * text. CardKeys::load reads the certificates and keys from the files named in the card state, and
 * the static operations then work on whichever key the caller passes. Both kinds of signature go
 * through privateOperation and differ only in padding, while recover undoes a PKCS#1 signature
 * with the public key. A failed signature or encryption throws, but recover returns an empty
 * optional, since a signature that does not fit is an ordinary result there.
 */
#include "card_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vcard {
namespace {

struct CtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Binary mode keeps the bytes exactly as stored; the content is not parsed.
Bytes readFile(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Key readPem(const std::string &file, bool isPublic)
{
    BIO *bio = BIO_new_file(file.c_str(), "r");
    if (!bio)
        throw std::runtime_error("cannot read " + file);
    EVP_PKEY *key = isPublic ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr)
                             : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    // Freed before the key is checked, so the file is closed on both paths.
    BIO_free(bio);
    if (!key)
        throw std::runtime_error("cannot parse key " + file);
    return Key(key);
}

// The first EVP_PKEY_sign call, with no output buffer, only asks for the largest size. The second
// one signs and sets the real length, to which the buffer is cut.
Bytes privateOperation(EVP_PKEY *key, const Bytes &data, int padding)
{
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0
        || EVP_PKEY_sign(ctx.get(), nullptr, &length, data.data(), data.size()) <= 0)
        throw std::runtime_error("RSA private operation failed");
    Bytes out(length);
    if (EVP_PKEY_sign(ctx.get(), out.data(), &length, data.data(), data.size()) <= 0)
        throw std::runtime_error("RSA private operation failed");
    out.resize(length);
    return out;
}

} // namespace

// A missing file or an unreadable key throws, so a caller never gets a partly loaded set.
CardKeys CardKeys::load(const CardState &state)
{
    CardKeys keys;
    keys.fiscalCertificate = readFile(state.fiscalCertificate);
    keys.pkiCertificate = readFile(state.pkiCertificate);
    keys.fiscalKey = readPem(state.fiscalKey, false);
    keys.pkiKey = readPem(state.pkiKey, false);
    keys.backendPublicKey = readPem(state.backendPublicKey, true);
    return keys;
}

// The fixed 19-byte prefix followed by the 32-byte SHA-256 hash gives 51 bytes, the block that
// signSha256 has signed.
Bytes CardKeys::sha256DigestInfo(const Bytes &data)
{
    static const std::uint8_t prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    Bytes info(std::begin(prefix), std::end(prefix));
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    info.insert(info.end(), digest, digest + sizeof digest);
    return info;
}

Bytes CardKeys::signSha256(EVP_PKEY *key, const Bytes &data)
{
    return signPkcs1(key, sha256DigestInfo(data));
}

// PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key accepts up to 256 - 11 = 245
// bytes; longer data throws.
Bytes CardKeys::signPkcs1(EVP_PKEY *key, const Bytes &data)
{
    // Without a digest set, a PKCS#1 signing context pads and signs the given bytes as they are.
    return privateOperation(key, data, RSA_PKCS1_PADDING);
}

// Nothing is padded here, so the block must be exactly as long as the modulus, 256 bytes for
// RSA-2048, and as a number smaller than it.
Bytes CardKeys::signRaw(EVP_PKEY *key, const Bytes &block)
{
    return privateOperation(key, block, RSA_NO_PADDING);
}

// The padding contains random bytes, so encrypting the same data twice gives different results.
// The length limit is that of signPkcs1.
Bytes CardKeys::encrypt(EVP_PKEY *key, const Bytes &data)
{
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.data(), data.size()) <= 0)
        throw std::runtime_error("RSA encryption failed");
    Bytes out(length);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, data.data(), data.size()) <= 0)
        throw std::runtime_error("RSA encryption failed");
    out.resize(length);
    return out;
}

// Returns what was signed, with the padding removed: for a signature from signSha256, the 51-byte
// DigestInfo. The caller still has to compare it with the expected value.
std::optional<Bytes> CardKeys::recover(EVP_PKEY *key, const Bytes &signature)
{
    Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;
    Bytes out(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t length = out.size();
    if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size()) <= 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// Lays out the modulus in 256 bytes and then the exponent in 3, both big-endian and padded with
// zeros on the left, 259 bytes in all. The exponent 65537 becomes 01 00 01. A number too large for
// its field throws.
Bytes CardKeys::publicKeyBytes(EVP_PKEY *key)
{
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    // With a null pointer passed in, OpenSSL allocates the number, so both are freed below;
    // BN_free accepts null.
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    Bytes out(256 + 3);
    const bool ok = n && e && BN_bn2binpad(n, out.data(), 256) == 256 && BN_bn2binpad(e, out.data() + 256, 3) == 3;
    BN_free(n);
    BN_free(e);
    if (!ok)
        throw std::runtime_error("the back-end key is not RSA-2048 with a 3-byte exponent");
    return out;
}

Bytes CardKeys::randomBytes(std::size_t count)
{
    Bytes out(count);
    RAND_bytes(out.data(), static_cast<int>(count));
    return out;
}

std::string toHex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Spaces are dropped before the digits are counted, so "00 A4" gives two bytes. Upper and lower
// case both work, and empty text gives no bytes; an odd count or another character throws.
Bytes fromHex(std::string_view hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hexadecimal digit");
    };
    std::string digits;
    for (const char c : hex)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        throw std::invalid_argument("odd number of hexadecimal digits");
    Bytes out(digits.size() / 2);
    // The first digit of a pair is the high half: "a4" gives 10 * 16 + 4 = 164.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
    return out;
}

} // namespace vcard
