// The card's certificate: the object the plug-in exports from the PKI applet (a TLV head and a
// compressed DER), and the DER that korvena reads its subject and private extensions from.
#include "fuzz_support.h"

#include "models/card/cert_data.h"
#include "models/exceptions/app_exception.h"
#include "plugin/smart_card_ssl_client.h"

using namespace korvena;

namespace {

void readDer(std::span<const std::uint8_t> der)
{
    (void)CertDataHelpers::parseCertExtensions(der);
    try {
        const CertData certificate = CertData::fromDer(der);
        (void)certificate.tin();
        (void)certificate.apiEndpoint();
        (void)certificate.host();
        (void)certificate.validFrom();
        (void)certificate.validTo();
        (void)certificate.toString();
        try {
            (void)certificate.envId();
        } catch (const StateError &) {
        }
    } catch (const FormatException &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    readDer({data, size});
    static pavise::SmartCardSslClient client;
    const pavise::Bytes der = client.ParseCertificateToDer(pavise::Bytes(data, data + size));
    if (!der.empty())
        readDer(der);
    return 0;
}
