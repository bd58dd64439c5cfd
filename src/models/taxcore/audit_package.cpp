/*
 * Packs audit data with hybrid encryption: AES for the data, RSA for the AES key and IV. Both
 * generateFrom overloads end in the file-local encrypt, which draws a new key and IV per call, and
 * both rewrap failures under one message prefix. fromJson and toJson carry the four finished texts
 * unchanged and do no decoding or decryption.
 */
#include "models/taxcore/audit_package.h"

#include "models/exceptions/app_exception.h"
#include "models/taxcore/invoice.h"
#include "utils/base64.h"
#include "utils/helpers.h"
#include "utils/json_fields.h"
#include "utils/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace korvena {

namespace {

constexpr std::size_t keyLength = 32;
// Equals the AES block size, so aesCbcEncrypt also uses it as the room for padding.
constexpr std::size_t ivLength = 16;

// Appends the oldest queued OpenSSL error to the step's name, if there is one. The queue is
// emptied before throwing, so that leftovers don't turn up in the text of a later, unrelated
// failure.
[[noreturn]] void failOpenSsl(const char *step)
{
    std::string text = step;
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(": ") + buffer;
    }
    ERR_clear_error();
    throw GeneralException(text);
}

// Wipes the key material on every way out.
struct Secret
{
    Bytes bytes;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed.
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Bytes aesCbcEncrypt(const Bytes &data, const Bytes &key, const Bytes &iv)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1)
        failOpenSsl("AES initialisation failed");
    // CBC padding adds 1 to 16 bytes, so one extra block is enough: 30 bytes become 32, and 32
    // become 48. The buffer is cut to the real size at the end.
    Bytes out(data.size() + ivLength);
    int written = 0;
    int total = 0;
    if (EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1)
        failOpenSsl("AES encryption failed");
    total = written;
    // Writes the last, padded block directly behind what the update call produced; without it the
    // ciphertext would lack its end.
    if (EVP_EncryptFinal_ex(context.get(), out.data() + total, &written) != 1)
        failOpenSsl("AES encryption failed");
    total += written;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

// PKCS #1 v1.5 padding takes at least 11 bytes of the modulus length, so this suits short input
// such as a key or IV, not the audit data itself.
Bytes rsaEncrypt(const Bytes &data, const RsaPublicKey &publicKey)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(publicKey.pkey(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)
        failOpenSsl("RSA initialisation failed");
    std::size_t length = 0;
    // With a null output buffer the call only reports the largest possible size; the second call
    // encrypts and sets the actual length.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &length, data.data(), data.size()) != 1)
        failOpenSsl("RSA encryption failed");
    Bytes out(length);
    if (EVP_PKEY_encrypt(context.get(), out.data(), &length, data.data(), data.size()) != 1)
        failOpenSsl("RSA encryption failed");
    out.resize(length);
    return out;
}

} // namespace

namespace {

AuditPackage encrypt(const Bytes &auditData, std::string invoiceNumber, const RsaPublicKey &publicKey)
{
    // Secret is filled in place from the returned bytes, so no unwiped temporary stays behind, and
    // both values are wiped even when a step below throws.
    const Secret key{secureRandomBytes(keyLength)};
    const Secret iv{secureRandomBytes(ivLength)};
    AuditPackage package;
    package.payload = base64Encode(aesCbcEncrypt(auditData, key.bytes, iv.bytes));
    package.key = base64Encode(rsaEncrypt(key.bytes, publicKey));
    package.iv = base64Encode(rsaEncrypt(iv.bytes, publicKey));
    package.invoiceNumber = std::move(invoiceNumber);
    return package;
}

} // namespace

AuditPackage AuditPackage::generateFrom(const Invoice &invoice, const RsaPublicKey &publicKey)
{
    try {
        // A failure inside auditData arrives with its own prefix, so the final message carries
        // both prefixes.
        return encrypt(invoice.auditData(), invoice.result.invoiceNumber, publicKey);
    } catch (const std::exception &e) {
        throw GeneralException("Failed to generate audit package: " + exceptionText(e));
    }
}

AuditPackage AuditPackage::generateFrom(const Bytes &auditData, std::string invoiceNumber, const RsaPublicKey &publicKey)
{
    try {
        return encrypt(auditData, std::move(invoiceNumber), publicKey);
    } catch (const std::exception &e) {
        throw GeneralException("Failed to generate audit package: " + exceptionText(e));
    }
}

AuditPackage AuditPackage::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "AuditPackage");
    // Filled by position: the order must match the struct's fields. All four are strings, so a
    // swap would still compile.
    return {JsonFields::requiredText(json, "iv"), JsonFields::requiredText(json, "key"),
            JsonFields::requiredText(json, "payload"), JsonFields::requiredText(json, "invoiceNumber")};
}

Json AuditPackage::toJson() const
{
    return Json{{"iv", iv}, {"key", key}, {"payload", payload}, {"invoiceNumber", invoiceNumber}};
}

} // namespace korvena
