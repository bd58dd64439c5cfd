/*
 * Builds a throwaway self-signed X.509 certificate from plain field values and returns it in DER.
 * Each call makes a new P-256 key, fills in version, serial, dates, subject and extensions, and
 * signs with that same key, so two calls give different bytes for equal input. A step that fails
 * ends in a std::runtime_error naming the field, and the smart pointers release the OpenSSL
 * objects on the way out.
 */
#include "card_models/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace korvena::test {

namespace {
// The free function is a template argument, so the deleter has no state and the pointer needs no
// deleter passed to it.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}
} // namespace

Bytes TestCertificate::toDer() const
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    X509Ptr x509(X509_new());
    // The version field counts from zero: 2 means v3, the version that may carry extensions.
    check(X509_set_version(x509.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 4711) == 1, "serial");
    check(ASN1_TIME_set_string(X509_getm_notBefore(x509.get()), notBefore.c_str()) == 1, "notBefore");
    check(ASN1_TIME_set_string(X509_getm_notAfter(x509.get()), notAfter.c_str()) == 1, "notAfter");

    // This points into the certificate, which keeps ownership, so it must not be freed here.
    X509_NAME *name = X509_get_subject_name(x509.get());
    for (const auto &[oid, value] : subject) {
        ObjectPtr object(OBJ_txt2obj(oid.c_str(), 1));
        check(object != nullptr, "subject oid");
        // -1 appends and 0 opens a new RDN, so the subject keeps the order of the vector.
        check(X509_NAME_add_entry_by_OBJ(name, object.get(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char *>(value.data()),
                                         static_cast<int>(value.size()), -1, 0) == 1, "subject entry");
    }
    // The name is copied, so this has to follow the loop or the issuer would lack entries.
    check(X509_set_issuer_name(x509.get(), name) == 1, "issuer");
    check(X509_set_pubkey(x509.get(), key.get()) == 1, "public key");

    for (const Extension &ext : extensions) {
        ObjectPtr object(OBJ_txt2obj(ext.oid.c_str(), 1));
        OctetsPtr octets(ASN1_OCTET_STRING_new());
        check(object && octets, "extension");
        check(ASN1_OCTET_STRING_set(octets.get(), ext.value.data(), static_cast<int>(ext.value.size())) == 1, "value");
        ExtensionPtr extension(X509_EXTENSION_create_by_OBJ(nullptr, object.get(), ext.critical ? 1 : 0, octets.get()));
        check(extension != nullptr, "extension create");
        // The certificate takes a copy; the local extension is still freed by its own pointer.
        check(X509_add_ext(x509.get(), extension.get(), -1) == 1, "extension add");
    }
    // Signing comes last because it covers all the fields above. It returns the signature's size,
    // hence > 0 and not == 1.
    check(X509_sign(x509.get(), key.get(), EVP_sha256()) > 0, "sign");

    unsigned char *der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself, which is why it is
    // copied and then released with OPENSSL_free.
    const int length = i2d_X509(x509.get(), &der);
    check(length > 0, "encode");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

} // namespace korvena::test
