/*
 * Builds a small certificate authority for tests with OpenSSL and writes its keys and certificates
 * to a folder. make creates the whole set anew, while makeFiscalCertificate reads the CA back from
 * such a folder and issues one more fiscal certificate for an existing key; both take the file
 * names from pathsIn. A certificate passes through the same steps each time: newCert fills the
 * basic fields, the extensions are added, and sign comes last because the signature covers all of
 * it. Failures that are detected end in fail, which throws.
 */
#include "test_pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvena::testpki {
namespace {

// One deleter with an overload for each OpenSSL type, so that Owned<T> picks the matching free
// function at compile time. A new type needs its overload here.
struct Free
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
    void operator()(ASN1_OBJECT *p) const { ASN1_OBJECT_free(p); }
    void operator()(ASN1_OCTET_STRING *p) const { ASN1_OCTET_STRING_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
};
template<typename T>
using Owned = std::unique_ptr<T, Free>;

// Appends OpenSSL's queued errors, oldest first, to the message. Reading them also empties the
// queue, so they do not turn up again in a later failure.
[[noreturn]] void fail(const std::string &what)
{
    std::string text = what;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += "; ";
        text += buffer;
    }
    throw std::runtime_error(text);
}

Owned<EVP_PKEY> newRsaKey()
{
    Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
    if (!key)
        fail("RSA key generation failed");
    return key;
}

Owned<BIO> openFile(const std::filesystem::path &file, const char *mode)
{
    Owned<BIO> bio(BIO_new_file(file.c_str(), mode));
    if (!bio)
        fail("cannot open " + file.string());
    return bio;
}

// No cipher is passed, so the PEM is unencrypted and readKey can load it without a passphrase.
void writeKey(const std::filesystem::path &file, EVP_PKEY *key)
{
    auto bio = openFile(file, "w");
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot write " + file.string());
}

void writePublicKey(const std::filesystem::path &file, EVP_PKEY *key)
{
    auto bio = openFile(file, "w");
    if (PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        fail("cannot write " + file.string());
}

// An empty der path means PEM only, as for the CA and the server certificate.
void writeCert(const std::filesystem::path &pem, const std::filesystem::path &der, X509 *cert)
{
    {
        auto bio = openFile(pem, "w");
        if (PEM_write_bio_X509(bio.get(), cert) != 1)
            fail("cannot write " + pem.string());
    }
    if (!der.empty()) {
        auto bio = openFile(der, "wb");
        if (i2d_X509_bio(bio.get(), cert) != 1)
            fail("cannot write " + der.string());
    }
}

Owned<EVP_PKEY> readKey(const std::filesystem::path &file)
{
    auto bio = openFile(file, "r");
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail("cannot read key " + file.string());
    return key;
}

Owned<X509> readCert(const std::filesystem::path &file)
{
    auto bio = openFile(file, "r");
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        fail("cannot read certificate " + file.string());
    return cert;
}

// The first -1 takes the value up to its terminating zero; the second -1 and the 0 append it as a
// new entry, so the order of calls is the order of fields in the subject.
void addName(X509_NAME *name, const char *field, const std::string &value)
{
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(value.c_str()),
                                   -1, -1, 0) != 1)
        fail(std::string("cannot set subject field ") + field);
}

// The context lets OpenSSL work out values that depend on the certificates: "hash" is computed
// from cert's public key, and "keyid" is copied from the issuer's subject key identifier. The key
// must therefore be set first, and the CA must already carry its identifier. A leading "critical,"
// in the value sets the critical flag.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    // X509_add_ext stores a copy, so ext still frees its own object.
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail(std::string("cannot add extension ") + value);
}

// A private extension whose value octets are the text itself, as the card's issuer writes them.
void addPrivateExtension(X509 *cert, const std::string &oid, const std::string &value)
{
    // The 1 accepts only the dotted numeric form, not a registered name.
    Owned<ASN1_OBJECT> object(OBJ_txt2obj(oid.c_str(), 1));
    Owned<ASN1_OCTET_STRING> octets(ASN1_OCTET_STRING_new());
    // The text gets no ASN.1 type of its own inside the octet string: the TIN "123456789" is
    // stored as exactly nine bytes.
    if (!object || !octets
        || ASN1_OCTET_STRING_set(octets.get(), reinterpret_cast<const unsigned char *>(value.data()),
                                 static_cast<int>(value.size()))
               != 1)
        fail("cannot build extension " + oid);
    // The 0 marks the extension as not critical, so a verifier that does not know this OID can
    // still accept the certificate.
    Owned<X509_EXTENSION> ext(X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, octets.get()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail("cannot add extension " + oid);
}

// Returns an unsigned certificate without issuer or extensions. The subject is copied, so the
// caller still owns its name and can free it straight away.
Owned<X509> newCert(EVP_PKEY *subjectKey, X509_NAME *subject, long validDays)
{
    Owned<X509> cert(X509_new());
    if (!cert)
        fail("X509_new failed");
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    Owned<BIGNUM> serial(BN_new());
    // 63 random bits fit into eight bytes with the top bit clear, so the DER integer needs no
    // extra leading zero byte.
    BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
    // Validity starts a day ago, so a peer whose clock runs somewhat behind does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validDays * 24L * 3600);
    X509_set_subject_name(cert.get(), subject);
    X509_set_pubkey(cert.get(), subjectKey);
    return cert;
}

// A null issuer makes the certificate self-signed: its own subject becomes the issuer name, and
// issuerKey must then be its own key. Any change after this call would invalidate the signature.
void sign(X509 *cert, X509 *issuer, EVP_PKEY *issuerKey)
{
    X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
    if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0)
        fail("X509_sign failed");
}

// Both card certificates share these fields and differ in the common name: the fiscal one carries
// options.commonName, the PKI one the UID. The caller must free the returned name.
X509_NAME *cardSubject(const Options &options, const std::string &commonName)
{
    X509_NAME *name = X509_NAME_new();
    addName(name, "CN", commonName);
    addName(name, "serialNumber", options.uid);
    addName(name, "O", "Korvena Test Shop");
    addName(name, "OU", "Shop 1");
    addName(name, "street", "1 Test Street");
    addName(name, "L", "Testville");
    addName(name, "ST", "Test Region");
    addName(name, "C", "ZZ");
    return name;
}

Owned<X509> issueFiscal(X509 *ca, EVP_PKEY *caKey, EVP_PKEY *key, const Options &options)
{
    X509_NAME *subject = cardSubject(options, options.commonName);
    auto cert = newCert(key, subject, 5 * 365);
    X509_NAME_free(subject);
    addExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    addExtension(cert.get(), ca, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), ca, NID_authority_key_identifier, "keyid");
    // With the default environment arc the base is 1.3.6.1.4.1.49952.1.2, so the TIN goes under
    // ...1.2.6 and the endpoint under ...1.2.5.
    const std::string base = std::string(privateArc) + "." + options.environmentArc;
    addPrivateExtension(cert.get(), base + ".6", options.tin);
    addPrivateExtension(cert.get(), base + ".5", options.apiEndpoint);
    sign(cert.get(), ca, caKey);
    return cert;
}

} // namespace

Paths pathsIn(const std::filesystem::path &dir)
{
    Paths p;
    p.dir = dir;
    p.caCert = dir / "ca.pem";
    p.caKey = dir / "ca.key.pem";
    p.fiscalCertDer = dir / "fiscal.der";
    p.fiscalCert = dir / "fiscal.pem";
    p.fiscalKey = dir / "fiscal.key.pem";
    p.pkiCertDer = dir / "pki.der";
    p.pkiCert = dir / "pki.pem";
    p.pkiKey = dir / "pki.key.pem";
    p.backendKey = dir / "backend.key.pem";
    p.backendPublicKey = dir / "backend.pub.pem";
    p.serverCert = dir / "server.pem";
    p.serverKey = dir / "server.key.pem";
    return p;
}

Paths make(const std::filesystem::path &dir, const Options &options)
{
    std::filesystem::create_directories(dir);
    const Paths p = pathsIn(dir);

    // The CA comes first because the certificates below need both its certificate and its key. It
    // acts as its own issuer when its extensions are built.
    auto caKey = newRsaKey();
    X509_NAME *caName = X509_NAME_new();
    addName(caName, "CN", "Korvena Test CA");
    addName(caName, "O", "Korvena Tests");
    auto ca = newCert(caKey.get(), caName, 10 * 365);
    X509_NAME_free(caName);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), nullptr, caKey.get());
    writeKey(p.caKey, caKey.get());
    writeCert(p.caCert, {}, ca.get());

    auto fiscalKey = newRsaKey();
    writeKey(p.fiscalKey, fiscalKey.get());
    // The certificate returned by issueFiscal is a temporary that lives until the end of this
    // statement, long enough for writeCert to use the raw pointer.
    writeCert(p.fiscalCert, p.fiscalCertDer, issueFiscal(ca.get(), caKey.get(), fiscalKey.get(), options).get());

    auto pkiKey = newRsaKey();
    {
        X509_NAME *subject = cardSubject(options, options.uid);
        auto cert = newCert(pkiKey.get(), subject, 5 * 365);
        X509_NAME_free(subject);
        addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
        // Limits the certificate to the client side of TLS; the server certificate below gets
        // serverAuth instead.
        addExtension(cert.get(), ca.get(), NID_ext_key_usage, "clientAuth");
        addExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
        addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
        sign(cert.get(), ca.get(), caKey.get());
        writeKey(p.pkiKey, pkiKey.get());
        writeCert(p.pkiCert, p.pkiCertDer, cert.get());
    }

    // The back end gets a bare key pair and no certificate, so its public half is written to a
    // file of its own.
    auto backendKey = newRsaKey();
    writeKey(p.backendKey, backendKey.get());
    writePublicKey(p.backendPublicKey, backendKey.get());

    auto serverKey = newRsaKey();
    {
        X509_NAME *subject = X509_NAME_new();
        addName(subject, "CN", "localhost");
        addName(subject, "O", "Korvena Tests");
        auto cert = newCert(serverKey.get(), subject, 5 * 365);
        X509_NAME_free(subject);
        addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
        // TLS clients match the host against these names, so both loopback addresses are listed
        // beside localhost. "IP:::1" is the prefix "IP:" followed by the IPv6 address ::1.
        addExtension(cert.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
        addExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
        addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
        sign(cert.get(), ca.get(), caKey.get());
        writeKey(p.serverKey, serverKey.get());
        writeCert(p.serverCert, {}, cert.get());
    }
    return p;
}

// Expects ca.pem and ca.key.pem in caDir and a PEM private key in keyFile, whose public half goes
// into the certificate. It throws when one of them cannot be read, before derOut is opened.
void makeFiscalCertificate(const std::filesystem::path &caDir, const std::filesystem::path &keyFile,
                           const std::filesystem::path &derOut, const Options &options)
{
    const Paths p = pathsIn(caDir);
    auto ca = readCert(p.caCert);
    auto caKey = readKey(p.caKey);
    auto key = readKey(keyFile);
    auto cert = issueFiscal(ca.get(), caKey.get(), key.get(), options);
    auto bio = openFile(derOut, "wb");
    if (i2d_X509_bio(bio.get(), cert.get()) != 1)
        fail("cannot write " + derOut.string());
}

} // namespace korvena::testpki
