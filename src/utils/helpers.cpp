/*
 * Builds an OpenSSL RSA public key from raw bytes, reads its numbers back, and formats
 * certificates and dates as text. bytesToRsaPublicKey is the way in: buildKey cuts the input in
 * two, packs both numbers as named parameters and has OpenSSL make the key, and the wrapper puts
 * one message prefix on a failure. The builder, parameters and context sit in unique_ptrs with
 * their own free functions, so an early throw releases them.
 */
#include "utils/helpers.h"

#include "utils/base64.h"

#include "models/exceptions/app_exception.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstdio>

namespace korvena {

namespace {

struct ParamBuildDeleter
{
    void operator()(OSSL_PARAM_BLD *value) const { OSSL_PARAM_BLD_free(value); }
};
struct ParamDeleter
{
    void operator()(OSSL_PARAM *value) const { OSSL_PARAM_free(value); }
};
struct ContextDeleter
{
    void operator()(EVP_PKEY_CTX *value) const { EVP_PKEY_CTX_free(value); }
};

// With a null target OpenSSL allocates the number, and the returned BigNum owns it. A failed
// lookup gives a new number, which is zero, and no error.
BigNum keyNumber(EVP_PKEY *key, const char *name)
{
    BIGNUM *value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return BigNum(BN_new());
    return BigNum(value);
}

RsaPublicKey buildKey(const Bytes &bytes)
{
    if (bytes.size() < 259)
        throw GeneralException("Input bytes must be at least 259 bytes (256 for modulus + 3 for exponent)");
    const BigNum modulus = bytesToPositiveBigInt(Bytes(bytes.begin(), bytes.begin() + 256));
    // Bytes 256 to 258: 01 00 01 gives 65537.
    const BigNum exponent = bytesToPositiveBigInt(Bytes(bytes.begin() + 256, bytes.begin() + 259));

    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> builder(OSSL_PARAM_BLD_new());
    // The builder only refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them, so
    // modulus and exponent must live past that call.
    if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1
        || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        throw GeneralException("Cannot prepare the key parameters");
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
    std::unique_ptr<EVP_PKEY_CTX, ContextDeleter> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1
        || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !key)
        throw GeneralException("The key parameters were refused");
    return RsaPublicKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

} // namespace

BigNum RsaPublicKey::modulus() const
{
    return keyNumber(m_key.get(), OSSL_PKEY_PARAM_RSA_N);
}

BigNum RsaPublicKey::exponent() const
{
    return keyNumber(m_key.get(), OSSL_PKEY_PARAM_RSA_E);
}

BigNum bytesToPositiveBigInt(const Bytes &bytes)
{
    BigNum value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!value)
        throw std::bad_alloc();
    return value;
}

RsaPublicKey bytesToRsaPublicKey(const Bytes &bytes)
{
    try {
        return buildKey(bytes);
    } catch (const std::exception &error) {
        throw GeneralException("Failed to create RSA public key: " + exceptionText(error));
    }
}

std::string derToPem(const Bytes &der)
{
    const std::string base64 = base64Encode(der);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0; i < base64.size(); i += 64) {
        // append stops at the end of the text, so the last line is shorter: 100 characters give
        // lines of 64 and 36.
        pem.append(base64, i, 64);
        pem += '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

std::string formatDisplayDate(const DateTime &value)
{
    const DateTime::Fields f = value.fields();
    // Fields of usual width fill 20 characters; snprintf would cut longer text at the buffer's
    // end.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d. %02d:%02d:%02d", f.day, f.month, f.year, f.hour, f.minute,
                  f.second);
    return buffer;
}

} // namespace korvena
