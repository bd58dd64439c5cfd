#pragma once

#include <filesystem>
#include <string>

// Keys and certificates for the test peers: a test CA, the fiscal card's certificate with the
// taxpayer extensions, the PKI applet's TLS client certificate, the back end's key pair and a TLS
// server certificate for "localhost". Everything is RSA-2048; files are PEM unless named .der.
namespace korvena::testpki {

// The private arc under which the fiscal certificate carries its taxpayer data.
inline constexpr const char *privateArc = "1.3.6.1.4.1.49952";

struct Options
{
    std::string tin = "123456789";                      // extension <arc>.<env>.6
    std::string apiEndpoint = "https://localhost:8443"; // extension <arc>.<env>.5
    std::string environmentArc = "1.2";                 // so envId reads "2"
    std::string uid = "KVTS0001";                       // subject serialNumber of both card certificates
    std::string commonName = "Korvena Test Taxpayer";
};

struct Paths
{
    std::filesystem::path dir;
    std::filesystem::path caCert, caKey;
    std::filesystem::path fiscalCertDer, fiscalCert, fiscalKey;
    std::filesystem::path pkiCertDer, pkiCert, pkiKey;
    std::filesystem::path backendKey, backendPublicKey;
    std::filesystem::path serverCert, serverKey;
};

// The file names inside dir, whether they exist or not.
[[nodiscard]] Paths pathsIn(const std::filesystem::path &dir);

// Makes every key and certificate anew in dir (created when missing). Throws std::runtime_error.
Paths make(const std::filesystem::path &dir, const Options &options = {});

// A fiscal card certificate (DER) for another taxpayer or endpoint, issued by the CA in caDir,
// for the key in keyFile. Tests that need other extension values use it.
void makeFiscalCertificate(const std::filesystem::path &caDir, const std::filesystem::path &keyFile,
                           const std::filesystem::path &derOut, const Options &options);

} // namespace korvena::testpki
