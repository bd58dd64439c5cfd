/*
 * Talks to the card's PKI applet in raw commands and checks what it returns with OpenSSL and zlib.
 * A signature needs a fixed order: select the applet, verify the PIN, choose the algorithm with
 * mseSet, then send the data with pso, in one piece or as a chain. The certificate is read as a
 * wrapped and possibly compressed object and compared with the file it came from. The last test
 * leaves the card aside and checks the generated certificates themselves.
 */
#include "raw_pcsc.h"

#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

namespace korvena::testing {
namespace {

// The announced identifier length is 11: nine fixed bytes and a tail that must be two bytes long.
Bytes selectPki(const Bytes &tail)
{
    return concat({0x00, 0xA4, 0x04, 0x00, 0x0B, 0xA0, 0x00, 0x00, 0x03, 0x97, 0x42, 0x54, 0x46, 0x59}, tail);
}

const Bytes newTail = {0x00, 0x09};
const Bytes oldTail = {0x02, 0x01};
// The data names the wanted object in a tag list: 5C, length 2, then the tag DF 24.
const Bytes getCertificate = {0x00, 0xCB, 0xA0, 0x10, 0x04, 0x5C, 0x02, 0xDF, 0x24, 0x00};
const Bytes getDataDf20 = {0x00, 0xCB, 0xA0, 0x00, 0x04, 0x5C, 0x02, 0xDF, 0x20, 0x00};

Bytes verify(const std::string &pin)
{
    // The PIN goes as ASCII characters without padding, and its length stands in the header.
    return concat({0x00, 0x20, 0x00, 0x80, static_cast<std::uint8_t>(pin.size())}, Bytes(pin.begin(), pin.end()));
}

Bytes mseSet(std::uint8_t algorithm)
{
    // Two entries of three bytes each: the algorithm and the key reference.
    return {0x00, 0x22, 0x41, 0xB6, 0x06, 0x80, 0x01, algorithm, 0x84, 0x01, 0x81};
}

// Class 0x10 says that more parts follow and 0x00 ends the chain. The length is a single byte, so
// a part holds at most 255 bytes.
Bytes pso(std::uint8_t cla, const Bytes &data, bool last)
{
    Bytes command = {cla, 0x2A, 0x9E, 0x9A, static_cast<std::uint8_t>(data.size())};
    command = concat(command, data);
    // Only the last part returns data, so only it carries an expected length.
    if (last)
        command.push_back(0x00);
    return command;
}

// The applet gets the digest ready-made, so the caller wraps it: 19 bytes of DER that name
// SHA-256, then the 32-byte hash, 51 in all.
Bytes sha256DigestInfo(const std::string &text)
{
    Bytes info = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    info.insert(info.end(), digest, digest + sizeof digest);
    return info;
}

// What a PKCS#1 v1.5 signature of the text is, checked with the certificate's key.
bool verifiesAsSha256Signature(const Bytes &certDer, const std::string &text, const Bytes &signature)
{
    const unsigned char *p = certDer.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
    EVP_PKEY *key = X509_get_pubkey(cert);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // OpenSSL hashes the text itself here, so this succeeds only if the card padded and signed
    // exactly that DigestInfo.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx, signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char *>(text.data()), text.size())
               == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(cert);
    return ok;
}

// windowBits picks the format: 47 is 32 + 15 and detects zlib or gzip by the header, -15 reads raw
// deflate without one.
Bytes inflateAny(const Bytes &in, int windowBits)
{
    z_stream stream{};
    inflateInit2(&stream, windowBits);
    // Room for ten times the input. Output that doesn't fit never reaches the end of the stream
    // and gives an empty result, as does damaged input.
    Bytes out(in.size() * 10);
    stream.next_in = const_cast<Bytef *>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rv = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return rv == Z_STREAM_END ? out : Bytes{};
}

class PkiAppletTest : public CardTest
{
protected:
    // Tests change this setting on the card, so it goes back to zlib after each one. Settings are
    // passed as JSON, which is why the text has quotes of its own.
    void TearDown() override { card().set("pkiCertificateCompression", "\"zlib\""); }

    static Bytes pkiCertDer() { return readFile(testpki::pathsIn(PcscHarness::testPkiDir()).pkiCertDer); }
};

TEST_F(PkiAppletTest, SelectIdentifierDependsOnTheVersion)
{
    struct Case
    {
        std::string version;
        Bytes accepted, refused;
    };
    // The border lies at 3.1.1: from there on the new tail is taken and the old one refused, below
    // it the other way round.
    for (const Case &c : std::vector<Case>{{"3.2.2", newTail, oldTail},
                                           {"3.1.1", newTail, oldTail},
                                           {"4.0.0", newTail, oldTail},
                                           {"3.1.0", oldTail, newTail},
                                           {"3.0.5", oldTail, newTail}}) {
        SCOPED_TRACE(c.version);
        card().setVersion(c.version);
        RawCard raw(reader());
        EXPECT_EQ(statusWord(raw.transmit(seVersion)), 0x9000); // read before the SELECT
        EXPECT_EQ(statusWord(raw.transmit(selectPki(c.refused))), 0x6A82);
        EXPECT_EQ(raw.transmit(selectPki(c.accepted)), (Bytes{0x90, 0x00}));
        // The fiscal applet's own commands are not the PKI applet's; the version still answers.
        EXPECT_EQ(statusWord(raw.transmit(amountStatus)), 0x6E00);
        EXPECT_EQ(statusWord(raw.transmit(seVersion)), 0x9000);
    }
}

TEST_F(PkiAppletTest, VerifySharesTheCardsPinAndTries)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectPki(newTail)), (Bytes{0x90, 0x00}));
    EXPECT_EQ(raw.transmit(verify("0000")), (Bytes{0x63, 0xC4}));
    EXPECT_EQ(raw.transmit(verify("1234")), (Bytes{0x90, 0x00}));
    // The right PIN restored the try that the wrong one had cost.
    EXPECT_EQ(card().state()["pinTriesLeft"], 5);
    card().set("pinTriesLeft", "1");
    // The wrong PIN that uses up the last try already gets the blocked status, not 0x63C0. The
    // fiscal applet reports the same lock as 0x6310.
    EXPECT_EQ(raw.transmit(verify("0000")), (Bytes{0x69, 0x83}));
    EXPECT_EQ(raw.transmit(verify("1234")), (Bytes{0x69, 0x83}));
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    EXPECT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x6310); // one lock for both applets
}

TEST_F(PkiAppletTest, CertificateObjectComesInPartsAndDecompresses)
{
    const Bytes der = pkiCertDer();
    struct Case
    {
        const char *mode;
        int windowBits; // 0: stored as it is
    };
    for (const Case &c : std::vector<Case>{{"zlib", 47}, {"gzip", 47}, {"raw", -15}, {"none", 0}}) {
        SCOPED_TRACE(c.mode);
        card().set("pkiCertificateCompression", std::string("\"") + c.mode + "\"");
        RawCard raw(reader());
        ASSERT_EQ(raw.transmit(selectPki(newTail)), (Bytes{0x90, 0x00}));
        ASSERT_EQ(raw.transmit(verify("1234")), (Bytes{0x90, 0x00}));

        const Bytes first = raw.transmit(getCertificate);
        ASSERT_LE(first.size(), 258u); // fits the plug-in's receive buffer
        // Asking again starts the object over, so the part already read into first is not missing
        // here.
        const Bytes object = raw.exchange(getCertificate);
        ASSERT_EQ(statusWord(object), 0x9000);
        const Bytes data = dataOf(object);
        // A strongly compressed object may fit into one answer; only a longer one has to announce
        // more.
        if (data.size() + 2 > 258) {
            EXPECT_EQ(first[first.size() - 2], 0x61);
        }

        ASSERT_GE(data.size(), 8u);
        EXPECT_EQ(data[0], 0xDF);
        EXPECT_EQ(data[1], 0x24);
        // Two tag bytes and one length byte. A length byte of 0x80 or more says in its low bits
        // how many length bytes follow: 0x82 makes the header 5 bytes long.
        std::size_t header = 3;
        if (data[2] & 0x80)
            header += data[2] & 0x7F;
        // Four more bytes stand between the header and the certificate and are skipped.
        const Bytes content(data.begin() + static_cast<std::ptrdiff_t>(header) + 4, data.end());
        EXPECT_EQ(c.windowBits ? inflateAny(content, c.windowBits) : content, der);
    }
}

TEST_F(PkiAppletTest, SignsADigestInfoWithTheCertificatesKey)
{
    const Bytes der = pkiCertDer();
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectPki(newTail)), (Bytes{0x90, 0x00}));
    // The PIN is asked for before the algorithm: without either one the answer is 0x6982, and
    // 0x6985 only once the PIN is verified.
    EXPECT_EQ(statusWord(raw.transmit(pso(0x00, sha256DigestInfo("x"), true))), 0x6982); // no PIN yet
    ASSERT_EQ(raw.transmit(verify("1234")), (Bytes{0x90, 0x00}));
    EXPECT_EQ(statusWord(raw.transmit(pso(0x00, sha256DigestInfo("x"), true))), 0x6985); // no MSE yet
    EXPECT_EQ(statusWord(raw.transmit(mseSet(0x42))), 0x6A80);

    ASSERT_EQ(raw.transmit(mseSet(0x57)), (Bytes{0x90, 0x00}));
    // Reading an object between the choice of algorithm and the signature must not undo that
    // choice.
    EXPECT_EQ(statusWord(raw.transmit(getDataDf20)), 0x9000);
    const Bytes answer = raw.transmit(pso(0x00, sha256DigestInfo("handshake"), true));
    ASSERT_EQ(answer.size(), 258u);
    ASSERT_EQ(statusWord(answer), 0x9000);
    EXPECT_TRUE(verifiesAsSha256Signature(der, "handshake", dataOf(answer)));
    // Shows that the check can fail, so the success above means something.
    EXPECT_FALSE(verifiesAsSha256Signature(der, "something else", dataOf(answer)));
}

TEST_F(PkiAppletTest, ChainedSignatureOfAPaddedBlock)
{
    // Algorithm 17: the block arrives padded, 256 bytes, so it goes as a chain of 250 + 6.
    Bytes block = {0x00, 0x01};
    const Bytes info = sha256DigestInfo("chained");
    // 256 - 3 - 51 = 202 bytes of FF; the three are the leading 00 01 and the 00 that ends the
    // padding.
    block.insert(block.end(), 256 - 3 - info.size(), 0xFF);
    block.push_back(0x00);
    block = concat(block, info);
    ASSERT_EQ(block.size(), 256u);

    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectPki(newTail)), (Bytes{0x90, 0x00}));
    ASSERT_EQ(raw.transmit(verify("1234")), (Bytes{0x90, 0x00}));
    ASSERT_EQ(raw.transmit(mseSet(0x17)), (Bytes{0x90, 0x00}));
    // A part that isn't the last is only acknowledged, without data.
    EXPECT_EQ(raw.transmit(pso(0x10, Bytes(block.begin(), block.begin() + 250), false)), (Bytes{0x90, 0x00}));
    const Bytes answer = raw.transmit(pso(0x00, Bytes(block.begin() + 250, block.end()), true));
    ASSERT_EQ(statusWord(answer), 0x9000);
    EXPECT_TRUE(verifiesAsSha256Signature(pkiCertDer(), "chained", dataOf(answer)));

    // A chain broken by another command starts over: the last part alone is too short.
    EXPECT_EQ(raw.transmit(pso(0x10, Bytes(block.begin(), block.begin() + 250), false)), (Bytes{0x90, 0x00}));
    raw.transmit(getDataDf20);
    EXPECT_EQ(statusWord(raw.transmit(pso(0x00, Bytes(block.begin() + 250, block.end()), true))), 0x6700);
}

TEST(TestPki, CertificatesChainToTheTestCaAndCarryTheTaxpayerExtensions)
{
    const auto paths = testpki::pathsIn(PcscHarness::testPkiDir());
    // The caller owns the returned certificate, which is null when the PEM doesn't parse.
    auto readPem = [](const std::filesystem::path &file) {
        FILE *f = std::fopen(file.c_str(), "r");
        X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return cert;
    };
    X509 *ca = readPem(paths.caCert);
    ASSERT_NE(ca, nullptr);
    EVP_PKEY *caKey = X509_get_pubkey(ca);
    for (const auto &file : {paths.fiscalCert, paths.pkiCert, paths.serverCert}) {
        SCOPED_TRACE(file.string());
        X509 *cert = readPem(file);
        ASSERT_NE(cert, nullptr);
        // This checks the signature alone, not the dates or the issuer's name.
        EXPECT_EQ(X509_verify(cert, caKey), 1);
        X509_free(cert);
    }
    X509 *server = readPem(paths.serverCert);
    EXPECT_EQ(X509_check_host(server, "localhost", 0, 0, nullptr), 1);
    X509_free(server);

    // The private extensions hold the bare text as their value octets.
    X509 *fiscal = readPem(paths.fiscalCert);
    std::vector<std::pair<std::string, std::string>> found;
    for (int i = 0; i < X509_get_ext_count(fiscal); ++i) {
        // The extension stays the certificate's and must not be freed.
        X509_EXTENSION *ext = X509_get_ext(fiscal, i);
        char oid[80];
        // The last argument asks for the dotted number even where OpenSSL knows a name, which the
        // prefix check below relies on.
        OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
        const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(ext);
        if (std::string(oid).rfind("1.3.6.1.4.1.49952.", 0) == 0)
            found.emplace_back(oid, std::string(reinterpret_cast<const char *>(ASN1_STRING_get0_data(value)),
                                                static_cast<std::size_t>(ASN1_STRING_length(value))));
    }
    X509_free(fiscal);
    EVP_PKEY_free(caKey);
    X509_free(ca);
    // Vectors are compared in order, so the position of the two extensions in the certificate
    // counts as well.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"1.3.6.1.4.1.49952.1.2.6", "123456789"}, {"1.3.6.1.4.1.49952.1.2.5", "https://localhost:8443"}}));
}

} // namespace
} // namespace korvena::testing
