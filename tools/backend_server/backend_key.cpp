/*
 * Decrypts what was encrypted for an RSA private key read once from a PEM file, and signs with the
 * same key through OpenSSL's EVP interface. Input arrives as Base64 text and is decoded first; an
 * audit package then has its AES key and IV opened by RSA before they open the payload, while a
 * START AUDIT answer needs only its first RSA block. Failures after construction come back as
 * empty results or an error text, and only the constructor throws by itself. The methods are const
 * and make a new OpenSSL context for each operation, so the key is all they share.
 */
#include "backend_key.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace backend {

namespace {

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// OpenSSL is asked twice: the call with a null output only reports how much room the plain text
// may need, and the second call decrypts into a buffer of that size.
std::optional<std::string> rsaDecrypt(EVP_PKEY *key, const std::string &cipher)
{
    Context ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    std::size_t size = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_decrypt(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(cipher.data()),
                            cipher.size()) != 1)
        return std::nullopt;
    std::string plain(size, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &size,
                         reinterpret_cast<const unsigned char *>(cipher.data()), cipher.size()) != 1)
        return std::nullopt;
    // The second call has set size to the true length, which PKCS#1 padding makes smaller than the
    // first estimate.
    plain.resize(size);
    return plain;
}

// OpenSSL reads 32 key bytes and 16 IV bytes from the pointers without knowing the strings'
// lengths, so the caller must check both sizes first, as open() does.
std::optional<std::string> aesDecrypt(const std::string &key, const std::string &iv, const std::string &cipher)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // One spare block, because EVP_DecryptUpdate may need room for up to a block more than its
    // input.
    std::string plain(cipher.size() + 16, '\0');
    int length = 0, last = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                              reinterpret_cast<const unsigned char *>(iv.data())) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &length,
                             reinterpret_cast<const unsigned char *>(cipher.data()), static_cast<int>(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + length, &last) != 1)
        return std::nullopt;
    // The final step checks and removes the padding, so the text is shorter than the cipher: 32
    // cipher bytes holding 20 bytes of text give length + last = 20.
    plain.resize(static_cast<std::size_t>(length + last));
    return plain;
}

} // namespace

std::optional<std::string> fromBase64(const std::string &text)
{
    // Base64 comes in whole groups of four characters. Empty text passes and decodes to an empty
    // string, which is not the same as nullopt.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock keeps the fill as zero bytes.
    std::size_t fill = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && fill < 2; ++it)
        ++fill;
    // "QQ==" decodes to n = 3 with two fill characters, which leaves the single byte "A".
    bytes.resize(static_cast<std::size_t>(n) - fill);
    return bytes;
}

std::string toBase64(const std::string &bytes)
{
    // Four characters for each started group of three bytes, plus one for the null byte that
    // EVP_EncodeBlock appends: 4 bytes need 9, and n = 8 then cuts the null off.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The deleter is a function pointer, so it must be given here even though there is no key yet.
BackendKey::BackendKey(const std::string &pemFile) : m_key(nullptr, EVP_PKEY_free)
{
    FILE *file = std::fopen(pemFile.c_str(), "r");
    if (!file)
        throw std::runtime_error("cannot read " + pemFile);
    m_key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    // Closed before the key is tested, so that the throw below does not leave the file open.
    std::fclose(file);
    if (!m_key)
        throw std::runtime_error("no private key in " + pemFile);
}

BackendKey::Opened BackendKey::open(const std::string &keyBase64, const std::string &ivBase64,
                                    const std::string &payloadBase64) const
{
    const auto sealedKey = fromBase64(keyBase64);
    const auto sealedIv = fromBase64(ivBase64);
    const auto payload = fromBase64(payloadBase64);
    if (!sealedKey || !sealedIv || !payload)
        return {std::nullopt, "not Base64"};
    const auto key = rsaDecrypt(m_key.get(), *sealedKey);
    const auto iv = rsaDecrypt(m_key.get(), *sealedIv);
    if (!key || !iv)
        return {std::nullopt, "key or IV does not decrypt"};
    // A block can decrypt and still hold something of another length. This check is what lets
    // aesDecrypt read fixed sizes from both strings.
    if (key->size() != 32 || iv->size() != 16)
        return {std::nullopt, "key of " + std::to_string(key->size()) + " bytes, IV of " + std::to_string(iv->size())};
    auto invoice = aesDecrypt(*key, *iv, *payload);
    if (!invoice)
        return {std::nullopt, "payload does not decrypt"};
    return {std::move(invoice), {}};
}

std::optional<BackendKey::AuditAmounts> BackendKey::openAuditRequest(const std::string &base64) const
{
    const std::optional<std::string> data = fromBase64(base64);
    // An RSA cipher block is as long as the key's modulus, 256 bytes for a 2048-bit key. Whatever
    // follows the first block is left unread.
    const auto blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(m_key.get()));
    if (!data || data->size() < blockSize)
        return std::nullopt;
    const std::optional<std::string> inner = rsaDecrypt(m_key.get(), data->substr(0, blockSize));
    // Two numbers of 7 bytes each are read below; longer plain text is accepted and its rest
    // ignored.
    if (!inner || inner->size() < 14)
        return std::nullopt;
    // Big-endian: the bytes 00 00 00 00 00 01 02 give 258. Seven bytes always fit in 64 bits, and
    // the cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // others.
    auto number = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = at; i < at + 7; ++i)
            value = value << 8 | static_cast<unsigned char>((*inner)[i]);
        return value;
    };
    return AuditAmounts{number(0), number(7)};
}

// An OpenSSL failure also gives the empty string, so a caller cannot tell it from input that is
// not Base64.
std::string BackendKey::signProof(const std::string &base64) const
{
    const auto data = fromBase64(base64);
    if (!data)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1
        || EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char *>(data->data()),
                          data->size()) != 1)
        return {};
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(data->data()), data->size()) != 1)
        return {};
    signature.resize(size);
    return toBase64(signature);
}

} // namespace backend
