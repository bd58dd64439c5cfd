// The card-backed RSA key goes through the RSA_METHOD interface, which OpenSSL 3 keeps but marks as
// deprecated; this file is compiled with those warnings off.
#include "plugin/smart_card_key.h"

#include "plugin/card_turns.h"
#include "plugin/debug_output.h"
#include "plugin/signing_context.h"
#include "plugin/smart_card_ssl_client.h"

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <cstring>

namespace pavise {

namespace {

const std::string signTag = "[smartcard_rsa_sign] ";
const std::string digestTag = "[CreateDigestInfo] ";

// Each byte and a blank, at most limit bytes, "..." when there are more.
std::string dump(const unsigned char *data, std::size_t length, std::size_t limit)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length && i < limit; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
        text += ' ';
    }
    if (length > limit)
        text += "...";
    return text;
}

// One copy of the default method with the card's sign operation, shared by every key and freed when
// the library is unloaded; keys live for one exchange only. Nothing is registered with OpenSSL (an
// ex_data free callback would stay behind in OpenSSL as a pointer into an unloaded library).
const RSA_METHOD *cardMethod()
{
    // Owns the method until the library is unloaded. Copying is deleted, because two owners would
    // free it twice.
    struct Method
    {
        RSA_METHOD *method = RSA_meth_dup(RSA_get_default_method());
        Method()
        {
            // The duplicate is null when OpenSSL has no memory for it; cardMethod then returns
            // that null and CreateSmartCardKey reports it.
            if (method)
                RSA_meth_set_sign(method, &smartcard_rsa_sign);
        }
        ~Method() { RSA_meth_free(method); }
        Method(const Method &) = delete;
        Method &operator=(const Method &) = delete;
    };
    static const Method shared;
    return shared.method;
}

} // namespace

// Looks up the hash type and puts its fixed DER prefix before the hash. A SHA-256 hash gives 19 +
// 32 = 51 bytes.
Bytes CreateDigestInfo(int nid, const unsigned char *hash, unsigned int length)
{
    // In each prefix the last byte is the length of the hash that follows, and the second byte
    // counts everything after itself: here 0x21 is 33, made of 13 more prefix bytes and 20 bytes
    // of hash.
    static const Bytes sha1{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    static const Bytes sha256{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    static const Bytes sha384{0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
    static const Bytes sha512{0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    struct Known
    {
        int nid;
        unsigned int length;
        const Bytes *prefix;
        const char *name;
    };
    static const Known known[] = {{NID_sha1, 20, &sha1, "SHA-1"},
                                  {NID_sha256, 32, &sha256, "SHA-256"},
                                  {NID_sha384, 48, &sha384, "SHA-384"},
                                  {NID_sha512, 64, &sha512, "SHA-512"}};
    const Bytes raw(hash, hash + length);
    for (const Known &k : known) {
        if (k.nid != nid)
            continue;
        if (length != k.length)
            DebugOutput::writeLine(digestTag + "WARNING: " + k.name + " hash should be " + std::to_string(k.length) + " bytes, got "
                 + std::to_string(length));
        Bytes result = *k.prefix;
        result.insert(result.end(), raw.begin(), raw.end());
        DebugOutput::writeLine(digestTag + "Created DigestInfo for NID " + std::to_string(nid) + ", total size: "
             + std::to_string(result.size()));
        return result;
    }
    // TLS versions before 1.2 sign the 36 bytes of MD5 and SHA-1 directly with RSA, so a prefix
    // here would make the signature fail at the server.
    if (nid == NID_md5_sha1)
        DebugOutput::writeLine(digestTag + "NID_md5_sha1: returning raw MD5+SHA1 concatenation (no DigestInfo)");
    else
        DebugOutput::writeLine(digestTag + "Unknown NID: " + std::to_string(nid) + ", returning raw hash");
    return raw;
}

// OpenSSL calls this in place of its own RSA signing for keys made by CreateSmartCardKey. It
// returns 1 with sigret and siglen filled, or 0 with both untouched and the reason in
// g_last_sign_error. It has to run on the thread on which the signing context was set, since those
// variables are thread-local; on another thread the reader is null and signing fails.
int smartcard_rsa_sign(int type, const unsigned char *m, unsigned int m_len, unsigned char *sigret,
                       unsigned int *siglen, const RSA *rsa)
{
    DebugOutput::writeLine(signTag + "Called with type(NID)=" + std::to_string(type) + ", m_len=" + std::to_string(m_len));
    DebugOutput::writeLine(signTag + "Hash bytes: " + dump(m, m_len, 32));
    // Cleared first, so that a text found after the call belongs to this call.
    g_last_sign_error.clear();
    auto fail = [](std::string text) {
        g_last_sign_error = std::move(text);
        DebugOutput::writeLine(signTag + "ERROR: " + g_last_sign_error);
        return 0;
    };
    SmartCardReader *reader = g_current_reader;
    if (!reader) {
        g_last_sign_error = "Smart card reader not available for signing";
        DebugOutput::writeLine(signTag + "ERROR: g_current_reader is null");
        return 0;
    }
    // Select, verify and sign are one card operation: another's select between them would leave
    // the card in another applet.
    const CardTurns alone;
    // Falls back to a default CardTurns when the context has none. The turn lasts until the
    // function returns, on the error paths too.
    const CardTurns::Turn turn = (g_current_card_turns ? *g_current_card_turns : alone).take();
    DebugOutput::writeLine(signTag + "Re-selecting PKI applet...");
    if (!reader->SelectPkiApplet(g_current_se_version))
        return fail("Failed to re-select PKI applet: " + reader->LastError());
    // The connection was open across the network wait: a card swapped in since gets no PIN.
    if (g_current_card_events && reader->CardEvents() != g_current_card_events)
        return fail("Another card is in the reader than the one the PIN was given for");
    DebugOutput::writeLine(signTag + "Re-verifying PIN...");
    if (!reader->VerifyPin(g_current_pin))
        return fail("Failed to re-verify PIN: " + reader->LastError());

    const Bytes digestInfo = CreateDigestInfo(type, m, m_len);
    DebugOutput::writeLine(signTag + "DigestInfo to sign (" + std::to_string(digestInfo.size())
         + " bytes): " + dump(digestInfo.data(), digestInfo.size(), 64));
    DebugOutput::writeLine(signTag + "Calling SignData with use_padding=false (Raw RSA, algorithm 0x57)...");
    // Even a full SHA-512 hash makes only 19 + 64 = 83 bytes, so without padding SignData sends
    // one command and no chain.
    const Bytes signature = reader->SignData(digestInfo, false);
    if (signature.empty())
        return fail("Smart card signing failed: " + reader->LastError());
    DebugOutput::writeLine(signTag + "Signature received, size=" + std::to_string(signature.size()));
    DebugOutput::writeLine(signTag + "Signature bytes: " + dump(signature.data(), signature.size(), 32));

    // OpenSSL provides RSA_size bytes at sigret, 256 for a 2048-bit key. A longer answer would
    // write past that, so it is refused before the copy.
    const auto room = static_cast<std::size_t>(RSA_size(rsa));
    if (signature.size() > room)
        return fail("Smart card signature of " + std::to_string(signature.size())
                    + " bytes does not fit the key's " + std::to_string(room) + " bytes");
    std::memcpy(sigret, signature.data(), signature.size());
    *siglen = static_cast<unsigned int>(signature.size());
    return 1;
}

// Builds a key with the certificate's public numbers whose sign operation goes to the card. The
// caller owns the returned key and frees it with EVP_PKEY_free; null means failure, with the
// reason in m_lastError.
EVP_PKEY *SmartCardSslClient::CreateSmartCardKey(X509 *certificate)
{
    EVP_PKEY *publicKey = X509_get_pubkey(certificate);
    if (!publicKey) {
        m_lastError = "Failed to get public key from certificate";
        return nullptr;
    }
    RSA *rsa = nullptr;
    EVP_PKEY *key = nullptr;
    // Captures by reference and so frees whatever exists at the moment of failure; the OpenSSL
    // free functions accept null for what has not been made yet.
    auto fail = [&](const char *text) -> EVP_PKEY * {
        m_lastError = text;
        RSA_free(rsa);
        EVP_PKEY_free(key);
        EVP_PKEY_free(publicKey);
        return nullptr;
    };
    if (EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA)
        return fail("Only RSA keys are currently supported");
    // Borrowed from publicKey: it must not be freed here, and n and e below are valid only as long
    // as publicKey is.
    const RSA *certificateRsa = EVP_PKEY_get0_RSA(publicKey);
    if (!certificateRsa)
        return fail("Failed to get RSA key");
    rsa = RSA_new();
    if (!rsa)
        return fail("RSA_new failed");

    const BIGNUM *n = nullptr;
    const BIGNUM *e = nullptr;
    RSA_get0_key(certificateRsa, &n, &e, nullptr);
    // The real private exponent stays in the card. This 1 merely fills the place, and
    // smartcard_rsa_sign never reads it.
    BIGNUM *d = BN_new();
    BN_set_word(d, 1);
    // RSA_set0_key takes ownership of its arguments, hence the copies of n and e, whose originals
    // go away with publicKey.
    RSA_set0_key(rsa, BN_dup(n), BN_dup(e), d);

    const RSA_METHOD *method = cardMethod();
    if (!method)
        return fail("RSA_meth_dup failed - cannot create custom signing method");
    // Set on this one key, so other RSA keys in the process keep signing with their own method.
    RSA_set_method(rsa, method);

    key = EVP_PKEY_new();
    if (!key)
        return fail("EVP_PKEY_new failed");
    // On success rsa belongs to key and is freed with it, so only publicKey is left to free. On
    // failure the two are still separate and fail frees each.
    if (EVP_PKEY_assign(key, EVP_PKEY_RSA, rsa) != 1)
        return fail("EVP_PKEY_assign_RSA failed");
    EVP_PKEY_free(publicKey);
    return key;
}

} // namespace pavise
