/*
 * Checks how the card's raw answers become records: version, amount status and certificate, joined
 * at the end in one SecureElement. The version isn't just displayed, since it decides how a PIN is
 * encoded and whether remaining tries can be asked for. Certificates are built in memory by a test
 * helper, and the extension parser is also run on small hand-made DER structures to reach
 * malformed shapes. Short or broken input must either throw a given exception type or yield
 * nothing, depending on the entry point.
 */
#include "card_models/hex.h"
#include "card_models/test_certificate.h"
#include "models/card/secure_element.h"
#include "models/exceptions/app_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvena;
using korvena::test::hex;
using korvena::test::TestCertificate;
using korvena::test::textBytes;

namespace {
// Sets nothing but the version, because the PIN functions tested with it are expected to depend on
// that field alone.
SecureElement withVersion(const std::string &version)
{
    SecureElement element;
    element.version = version;
    return element;
}

TestCertificate cardCertificate()
{
    TestCertificate cert;
    cert.subject = {
        {"2.5.4.6", "RS"},
        {"2.5.4.8", "Beograd"},
        {"2.5.4.7", "Beograd"},
        {"2.5.4.9", "Bulevar 1"},
        {"2.5.4.10", "Radnja Jug"},
        {"2.5.4.11", "Prodavnica Centar"},
        {"2.5.4.3", "Radnja Jug Prodavnica"},
        {"2.5.4.5", "ABCD1234"},
    };
    // The order matters, since later checks index the kept entries. Two entries must be dropped:
    // the basic constraints and the one under 12345, which also ends in 1.2.5 and would supply a
    // wrong endpoint if only the end of the OID were compared. The last value, 41 E9 FF, isn't
    // valid UTF-8 on purpose, to show that extension values are read byte by byte.
    cert.extensions = {
        {"2.5.29.19", hex("30 00"), true},                                  // basic constraints: not ours
        {"1.3.6.1.4.1.49952.1.2.6", textBytes("100200300"), false},
        {"1.3.6.1.4.1.12345.1.2.5", textBytes("https://elsewhere.example"), false},
        {"1.3.6.1.4.1.49952.1.2.5", textBytes("https://api.test.example:8443/base"), true},
        {"1.3.6.1.4.1.49952.1.2.7", hex("41 E9 FF"), false},
    };
    return cert;
}
} // namespace

TEST(SecureElement, ReadsVersionAndChoosesThePinEncoding)
{
    // Three unsigned big-endian 32-bit numbers joined by dots. Bytes after the twelfth are
    // ignored, as the AA in the next case shows, but eleven bytes throw.
    EXPECT_EQ(SecureElement::parseVersionFromBytes(hex("00 00 00 03 00 00 00 02 00 00 00 02")), "3.2.2");
    EXPECT_EQ(SecureElement::parseVersionFromBytes(hex("FF FF FF FF 00 00 00 00 00 00 01 00 AA")), "4294967295.0.256");
    EXPECT_THROW((void)SecureElement::parseVersionFromBytes(Bytes(11, 0)), std::out_of_range);

    struct Case { const char *version; bool asciiPin; bool pinTries; };
    // Asking for PIN tries starts at 3.1.1 and ASCII PINs at 3.2.2. Parts are compared as numbers
    // from the left: 3.10.0 is newer than 3.2.2 although it sorts earlier as text, and 2.5.5 is
    // older than 3.1.1 despite its larger later parts. Surrounding spaces are accepted. A version
    // with a missing or non-numeric part turns both features off and doesn't throw.
    for (const Case &c : std::vector<Case>{
             {"3.2.2", true, true}, {"3.2.1", false, true}, {"4.0.0", true, true}, {"2.9.9", false, false},
             {"3.1.0", false, false}, {"2.5.5", false, false}, {"3.1.1", false, true}, {"3.2.0", false, true},
             {" 3.10.0 ", true, true}, {"3.2", false, false}, {"", false, false}, {"3.x.2", false, false},
         }) {
        SCOPED_TRACE(c.version);
        const SecureElement element = withVersion(c.version);
        EXPECT_EQ(element.supportsGetPinAttemptCount(), c.pinTries);
        // The older encoding sends each digit as its numeric value, so 9 is 09; the newer one
        // sends its ASCII code, 39.
        EXPECT_EQ(element.formatPin("1290"), c.asciiPin ? hex("31 32 39 30") : hex("01 02 09 00"));
    }
}

TEST(SecureElement, RefusesPinsThatAreNotDigits)
{
    const SecureElement element = withVersion("3.2.2");
    EXPECT_EQ(element.formatPin(" 1234 "), hex("31 32 33 34"));
    EXPECT_EQ(element.formatPin("123456789012"), textBytes("123456789012"));    // the card judges the length
    // Spaces are trimmed at the ends only, so "12 34" fails and a blank PIN fails because nothing
    // is left. Full-width digits are refused too: only ASCII 0 to 9 count.
    for (const char *pin : {"12a4", "", "   ", "１２３４", "12 34", "-123"}) {
        SCOPED_TRACE(pin);
        try {
            (void)element.formatPin(pin);
            FAIL() << "accepted";
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), "Provided value must consist only of digits.");
        }
    }
}

TEST(AmountStatus, ReadsSumAndLimit)
{
    // Seven bytes of sum followed by seven bytes of limit, both big-endian in ten-thousandths:
    // 0x2710 is 10000, shown as 1.0.
    const AmountStatus status = AmountStatus::fromBytes(hex("00 00 00 00 00 27 10 00 00 02 54 0B E4 00"));
    EXPECT_EQ(status.sum, 10000);
    EXPECT_EQ(status.limit, 10000000000);
    EXPECT_EQ(status.displayText(), "1.0 / 1000000.0");
    // 1234567 units are 123.4567, rounded to two decimals for display; whole amounts keep a single
    // ".0".
    EXPECT_EQ((AmountStatus{1234567, 0}).displayText(), "123.46 / 0.0");
    // Both fields are unsigned, so seven FF bytes give 2^56 - 1 and not -1.
    EXPECT_EQ(AmountStatus::fromBytes(hex("FF FF FF FF FF FF FF 00 00 00 00 00 00 01")).sum, 72057594037927935);
    // The length must match exactly. Unlike the version answer, a longer one is refused and its
    // extra byte isn't ignored.
    for (const std::size_t size : {13u, 15u, 0u}) {
        SCOPED_TRACE(size);
        try {
            (void)SecureElement::parseAmountFromBytes(Bytes(size, 0));
            FAIL() << "accepted";
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), "Amount status data must be exactly 14 bytes long");
        }
    }
}

TEST(CertData, ReadsSubjectAndPrivateExtensions)
{
    const Bytes der = cardCertificate().toDer();
    const CertData cert = CertData::fromDer(der);
    EXPECT_EQ(cert.commonName, "Radnja Jug Prodavnica");
    EXPECT_EQ(cert.serialNumber, "ABCD1234");
    EXPECT_EQ(cert.organization, "Radnja Jug");
    EXPECT_EQ(cert.organizationalUnit, "Prodavnica Centar");
    EXPECT_EQ(cert.street, "Bulevar 1");
    EXPECT_EQ(cert.locality, "Beograd");
    EXPECT_EQ(cert.state, "Beograd");
    EXPECT_EQ(cert.country, "RS");

    // Three of the five extensions survive, in certificate order. ASSERT stops the test here,
    // before the indexing below could run past the end.
    ASSERT_EQ(cert.extensions.size(), 3u);
    EXPECT_EQ(cert.extensions[0], (CertificateInfoExt{"1.3.6.1.4.1.49952.1.2.6", "100200300"}));
    EXPECT_EQ(cert.extensions[1].oid, "1.3.6.1.4.1.49952.1.2.5");    // critical flag before the value
    EXPECT_EQ(cert.extensions[2].value, "A\u00E9\u00FF");           // one character per byte
    EXPECT_EQ(cert.tin(), "100200300");
    EXPECT_EQ(cert.apiEndpoint(), "https://api.test.example:8443/base");
    // Only the scheme is removed; port and path remain part of the host.
    EXPECT_EQ(cert.host(), "api.test.example:8443/base");
    // The environment comes from the OID and not from an extension's value: it is the 2 in
    // 49952.1.2.x.
    EXPECT_EQ(cert.envId(), "2");
    // cardCertificate() sets no dates, so these are the defaults of TestCertificate; changing them
    // there breaks these checks.
    EXPECT_EQ(cert.validFrom(), "2024-01-01");
    EXPECT_EQ(cert.validTo(), "2029-06-30");
    EXPECT_EQ(cert.notAfter, DateTime::parse("2029-06-30T23:59:59Z"));
    EXPECT_EQ(cert.certificate, der);
    // The output order is fixed and differs from the order of the subject entries above. Lines are
    // joined without a trailing newline.
    EXPECT_EQ(cert.toString(), "CN=Radnja Jug Prodavnica\nSN=ABCD1234\nO=Radnja Jug\nOU=Prodavnica Centar\n"
                               "STREET=Bulevar 1\nL=Beograd\nST=Beograd\nC=RS");

    // The whole record is built from the three card answers.
    const SecureElement element = SecureElement::fromBytes(hex("00 00 00 00 00 27 10 00 00 02 54 0B E4 00"), der,
                                                           hex("00 00 00 03 00 00 00 01 00 00 00 01"));
    EXPECT_EQ(element.version, "3.1.1");
    EXPECT_EQ(element.certData, cert);
    EXPECT_EQ(element.amountStatus.sum, 10000);
    // None of the three answers carries a PIN, so the field stays empty.
    EXPECT_FALSE(element.pin.has_value());
}

TEST(CertData, WithoutPrivateExtensionsOrFields)
{
    TestCertificate plain;
    plain.subject = {{"2.5.4.3", "Only a name"}, {"2.5.4.5", "XYZW0001"}};
    // 49953 is the direct neighbour of the accepted number 49952, so this entry shows that the
    // whole number has to match.
    plain.extensions = {{"2.5.29.19", hex("30 00"), true}, {"1.3.6.1.4.1.49953.1.2.6", textBytes("x"), false}};
    const CertData cert = CertData::fromDer(plain.toDer());
    EXPECT_TRUE(cert.extensions.empty());
    EXPECT_EQ(cert.tin(), "n/a");
    EXPECT_EQ(cert.apiEndpoint(), "n/a");
    EXPECT_EQ(cert.host(), "n/a");
    // The text getters fall back to "n/a", but envId() has no such fallback and throws, so callers
    // must be ready for a certificate without private extensions.
    EXPECT_THROW((void)cert.envId(), StateError);
    EXPECT_FALSE(cert.state.has_value());
    EXPECT_FALSE(cert.organizationalUnit.has_value());
    // Absent subject fields are left out entirely, with no empty "O=" or "C=" lines.
    EXPECT_EQ(cert.toString(), "CN=Only a name\nSN=XYZW0001");

    // an extension directly under the enterprise number names no environment
    TestCertificate shallow;
    shallow.extensions = {{"1.3.6.1.4.1.49952.6", textBytes("1"), false}};
    const CertData shallowCert = CertData::fromDer(shallow.toDer());
    // The last part of the OID, 6, is enough to find the tin; the depth matters only for envId().
    EXPECT_EQ(shallowCert.tin(), "1");
    EXPECT_THROW((void)shallowCert.envId(), StateError);
}

TEST(CertData, RefusesWhatIsNoCertificate)
{
    // Well-formed DER, a sequence holding one integer, but without the structure of a certificate.
    EXPECT_THROW((void)CertData::fromDer(hex("30 03 02 01 01")), FormatException);
    EXPECT_THROW((void)CertData::fromDer(Bytes{}), FormatException);
    Bytes der = cardCertificate().toDer();
    der.resize(der.size() / 2);
    EXPECT_THROW((void)CertData::fromDer(der), FormatException);
    // The amount and version answers are well-formed here, so the FormatException can only come
    // from the halved certificate.
    EXPECT_THROW((void)SecureElement::fromBytes(Bytes(14, 0), der, hex("00 00 00 03 00 00 00 01 00 00 00 01")),
                 FormatException);
}

// The structure walk on hand-made DER: eight TBS elements, the eighth holding the extensions.
TEST(CertData, ExtensionWalkOnHandMadeStructures)
{
    // Writes the length as a single byte, which is valid DER only below 128 bytes of content. The
    // structures here stay under that; larger ones would need the long form.
    const auto wrap = [](std::uint8_t tag, const Bytes &content) {
        Bytes out = {tag, static_cast<std::uint8_t>(content.size())};
        out.insert(out.end(), content.begin(), content.end());
        return out;
    };
    const auto concat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // 2B packs the first two parts as 1 * 40 + 3. 83 86 20 is 49952 in base 128: 3 * 16384 + 6 *
    // 128 + 32.
    const Bytes oid6 = hex("06 0A 2B 06 01 04 01 83 86 20 01 06");    // 1.3.6.1.4.1.49952.1.6
    const Bytes value = wrap(0x04, textBytes("42"));
    const Bytes goodExt = wrap(0x30, concat({oid6, value}));
    // Dummy integers serve as the first seven elements because the walk finds the extensions by
    // position and doesn't look at what precedes them.
    const Bytes seven = concat({hex("02 01 00"), hex("02 01 00"), hex("02 01 00"), hex("02 01 00"), hex("02 01 00"),
                                hex("02 01 00"), hex("02 01 00")});
    const auto certWith = [&](const Bytes &eighth) { return wrap(0x30, wrap(0x30, concat({seven, eighth}))); };

    struct Case { const char *name; Bytes der; std::size_t kept; };
    // parseCertExtensions returns an empty list for malformed input where CertData::fromDer
    // throws. The list may sit inside the A3 tag or stand there as a plain sequence, and a bad
    // entry is skipped without losing the good one after it. "30 05 00" announces five bytes and
    // holds one; "30 82 05 00" announces 1280. 0C marks a UTF-8 string where an octet string is
    // required, and 31 a set in place of the outer sequence.
    for (const Case &c : std::vector<Case>{
             {"explicit tag", certWith(wrap(0xA3, wrap(0x30, goodExt))), 1},
             {"plain sequence", certWith(wrap(0x30, goodExt)), 1},
             {"tag without a sequence", certWith(wrap(0xA3, hex("02 01 05"))), 0},
             {"tag with garbage", certWith(wrap(0xA3, hex("30 05 00"))), 0},
             {"value not octets", certWith(wrap(0x30, wrap(0x30, concat({oid6, hex("0C 02 34 32")})))), 0},
             {"bad element skipped", certWith(wrap(0x30, concat({hex("02 01 01"), wrap(0x30, hex("05 00")), goodExt}))), 1},
             {"seven elements", wrap(0x30, wrap(0x30, seven)), 0},
             {"outer not a sequence", wrap(0x31, wrap(0x30, concat({seven, wrap(0x30, goodExt)}))), 0},
             {"empty input", {}, 0},
             {"truncated", hex("30 82 05 00 30"), 0},
         }) {
        SCOPED_TRACE(c.name);
        const std::vector<CertificateInfoExt> kept = CertDataHelpers::parseCertExtensions(c.der);
        ASSERT_EQ(kept.size(), c.kept);
        // Rows that keep nothing have no first element to compare.
        if (c.kept) {
            EXPECT_EQ(kept[0], (CertificateInfoExt{"1.3.6.1.4.1.49952.1.6", "42"}));
        }
    }
}
