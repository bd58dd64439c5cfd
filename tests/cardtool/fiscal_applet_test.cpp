/*
 * Sends raw command bytes to a fiscal card through PC/SC and checks the status words, the answer
 * layouts and the state the card keeps. RawCard is the terminal's side, while card() is the
 * control side that reads the state and changes settings behind the applet's back. Signing and
 * audits need a fixed order on one connection: select the applet, verify the PIN, then send the
 * command. Where a test moves counters or sums it mostly compares with values read beforehand, and
 * several tests put changed settings back at the end.
 */
#include "raw_pcsc.h"

#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <iterator>

namespace korvena::testing {
namespace {

// Reads up to eight bytes, most significant first. at() throws when the answer is shorter than the
// field, so a cut answer fails the test instead of reading past the end.
std::uint64_t bigEndian(const Bytes &bytes, std::size_t offset, int length)
{
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

// Writes the low bytes of the value, most significant first, and drops what doesn't fit in the
// length. 1234500 in 7 bytes is 00 00 00 00 12 D6 44.
void putBigEndian(Bytes &out, std::uint64_t value, int length)
{
    for (int i = length - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Text fields are 20 bytes wide with the text at the right end: "buyer-1" gets 13 zero bytes in
// front. The text must not be longer than 20 bytes, as the subtraction is unsigned.
Bytes fixedText(const std::string &text)
{
    Bytes field(20 - text.size(), 0);
    field.insert(field.end(), text.begin(), text.end());
    return field;
}

struct TaxLine
{
    std::uint8_t orderId;
    std::uint64_t amount; // 1/10000
};

// Builds the whole signing command. The data is 58 bytes plus 8 for each tax line, so two lines
// give 74 bytes and the length bytes 00 00 4A of an extended APDU. The line count is written from
// the vector as it is, which lets tests send counts the card must refuse.
Bytes signInvoice(std::uint8_t invoiceType, std::uint8_t transactionType, std::uint64_t total,
                  const std::vector<TaxLine> &lines, const std::string &tin = "123456789")
{
    Bytes data;
    // A fixed time in the past. The card answers with its own clock, so the two can be told apart.
    putBigEndian(data, 1700000000000ULL, 8);
    data = concat(data, fixedText(tin));
    data = concat(data, fixedText("buyer-1"));
    data.push_back(invoiceType);
    data.push_back(transactionType);
    putBigEndian(data, total, 7);
    data.push_back(static_cast<std::uint8_t>(lines.size()));
    for (const TaxLine &line : lines) {
        data.push_back(line.orderId);
        putBigEndian(data, line.amount, 7);
    }
    Bytes command = {0x88, 0x13, 0x04, 0x00, 0x00, static_cast<std::uint8_t>(data.size() >> 8),
                     static_cast<std::uint8_t>(data.size())};
    command = concat(command, data);
    // Two zero bytes are the extended form of the expected length and ask for as much as there is.
    command.push_back(0x00);
    command.push_back(0x00);
    return command;
}

// Gives the caller its own reference to the key, to be freed with EVP_PKEY_free; it outlives the
// certificate freed here. Null when the DER doesn't parse.
EVP_PKEY *certificateKey(const Bytes &der)
{
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char *p = der.data();
    X509 *cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert)
        return nullptr;
    EVP_PKEY *key = X509_get_pubkey(cert);
    X509_free(cert);
    return key;
}

// False for a wrong signature and for a failed setup alike; the context is freed either way.
bool verifySha256(EVP_PKEY *key, const Bytes &data, const Bytes &signature)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Plays the backend in an audit: signs with the private key whose public half the card is expected
// to hold.
Bytes signWithBackendKey(const Bytes &data)
{
    const auto paths = testpki::pathsIn(PcscHarness::testPkiDir());
    FILE *file = std::fopen(paths.backendKey.c_str(), "r");
    EVP_PKEY *key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    Bytes signature(256);
    // Holds the buffer's capacity going in and the signature's real size coming out, so the final
    // resize depends on it.
    std::size_t length = signature.size();
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, signature.data(), &length, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    signature.resize(length);
    return signature;
}

Bytes endAudit(const Bytes &proof)
{
    // The length in the header is always 256, whatever the proof's size. A 255-byte proof
    // therefore makes a command that is one byte short of what it announces.
    return concat({0x88, 0x20, 0x04, 0x00, 0x00, 0x01, 0x00}, proof);
}

class FiscalAppletTest : public CardTest
{
};

TEST_F(FiscalAppletTest, ReadsVersionAmountCertificateAndBackendKey)
{
    RawCard raw(reader());
    EXPECT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    // Three big-endian 32-bit numbers: version 3.2.2.
    EXPECT_EQ(raw.transmit(seVersion), (Bytes{0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 2, 0x90, 0x00}));

    const Bytes amount = raw.transmit(amountStatus);
    ASSERT_EQ(amount.size(), 16u);
    EXPECT_EQ(statusWord(amount), 0x9000);
    // Seven bytes of sum and then seven of limit, both in 1/10000: the limit is 1000000.0000.
    EXPECT_EQ(bigEndian(amount, 0, 7), 0u);
    EXPECT_EQ(bigEndian(amount, 7, 7), 10000000000u);

    const auto paths = testpki::pathsIn(PcscHarness::testPkiDir());
    const Bytes cert = raw.transmit(exportCert);
    EXPECT_EQ(statusWord(cert), 0x9000);
    EXPECT_EQ(dataOf(cert), readFile(paths.fiscalCertDer));

    const Bytes key = raw.transmit(exportBackendKey);
    // 256 bytes of modulus, 3 of exponent (65537) and the status word.
    ASSERT_EQ(key.size(), 259u + 2);
    EXPECT_EQ(Bytes(key.begin() + 256, key.begin() + 259), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_NE(key[0], 0); // a full 2048-bit modulus
}

TEST_F(FiscalAppletTest, CommandsNeedTheAppletSelectedAfterAReset)
{
    {
        RawCard raw(reader());
        ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
        ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
        // The reset has to come with the closing, or the next connection could find the applet
        // still selected and the PIN verified.
        raw.resetOnClose();
    }
    RawCard raw(reader());
    // The version answers without a selection (the PKI side reads it first); the rest does not.
    EXPECT_EQ(statusWord(raw.transmit(seVersion)), 0x9000);
    EXPECT_EQ(statusWord(raw.transmit(amountStatus)), 0x6E00);
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    // Selecting again doesn't bring back the PIN verification, so signing answers 0x6301.
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 1000000, {{1, 20000}}))), 0x6301);
    EXPECT_EQ(statusWord(raw.transmit({0x88, 0x99, 0x04, 0x00, 0x00})), 0x6D00);
    EXPECT_EQ(statusWord(raw.transmit({0x00, 0xA4, 0x04, 0x00, 0x03, 0xA0, 0x00, 0x01, 0x00})), 0x6A82);
}

TEST_F(FiscalAppletTest, PinTriesCountDownAndLock)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    EXPECT_EQ(raw.transmit(pinTries), (Bytes{5, 0x90, 0x00}));
    EXPECT_EQ(statusWord(raw.transmit(pinVerify({'1', '2', '3'}))), 0x6303); // wrong size costs no try
    // The low digit of 0x63Cx is the number of tries left. The fifth wrong PIN uses up the last
    // one and gets the lock status instead of 0x63C0.
    const std::vector<std::uint16_t> expected = {0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x6310};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statusWord(raw.transmit(pinVerify({'9', '9', '9', '9'}))), expected[i]);
        EXPECT_EQ(raw.transmit(pinTries), (Bytes{static_cast<std::uint8_t>(4 - i), 0x90, 0x00}));
    }
    EXPECT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x6310); // locked: the right PIN no longer helps
    EXPECT_EQ(card().state()["pinTriesLeft"], 0);

    // Tries above zero are enough to open the card again: the lock is the counter at zero and no
    // separate flag.
    card().set("pinTriesLeft", "2");
    EXPECT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
    EXPECT_EQ(raw.transmit(pinTries), (Bytes{5, 0x90, 0x00})); // a right PIN restores the tries
}

TEST_F(FiscalAppletTest, PinEncodingAndTriesFollowTheVersion)
{
    struct Case
    {
        std::string version;
        Bytes rightPin;
        Bytes otherEncoding;
        std::uint16_t triesStatus;
    };
    const Bytes rawPin = {1, 2, 3, 4};
    // The versions stand on both sides of two borders: from 3.2.2 on the PIN is sent as ASCII
    // digits, before that as plain numbers, and the command for the tries left exists from 3.1.1
    // on.
    for (const Case &c : std::vector<Case>{{"3.2.2", asciiPin, rawPin, 0x9000},
                                           {"4.0.0", asciiPin, rawPin, 0x9000},
                                           {"3.2.1", rawPin, asciiPin, 0x9000},
                                           {"3.1.1", rawPin, asciiPin, 0x9000},
                                           {"3.1.0", rawPin, asciiPin, 0x6D00},
                                           {"2.9.9", rawPin, asciiPin, 0x6D00}}) {
        SCOPED_TRACE(c.version);
        card().setVersion(c.version);
        // Each round needs the full count, since the first check below expects exactly one try to
        // be gone.
        card().set("pinTriesLeft", "5");
        RawCard raw(reader());
        ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
        // The other encoding counts as a wrong PIN and costs a try, so a client can't find the
        // right encoding by trial for free.
        EXPECT_EQ(statusWord(raw.transmit(pinVerify(c.otherEncoding))), 0x63C4);
        EXPECT_EQ(statusWord(raw.transmit(pinVerify(c.rightPin))), 0x9000);
        EXPECT_EQ(statusWord(raw.transmit(pinTries)), c.triesStatus);
    }
}

TEST_F(FiscalAppletTest, SigningAnswersTheLayoutSignedByTheCardAndAdvancesCounters)
{
    const auto paths = testpki::pathsIn(PcscHarness::testPkiDir());
    // The key comes from the certificate file, so a signature that verifies also shows that the
    // certificate belongs to the key the card signs with.
    EVP_PKEY *cardKey = certificateKey(readFile(paths.fiscalCertDer));
    ASSERT_NE(cardKey, nullptr);
    const nlohmann::ordered_json before = card().state();
    const std::uint64_t sumBefore = before["sum"].get<std::uint64_t>();
    const auto totalBefore = before["totalCounter"].get<std::int32_t>();
    // A counter is absent from the state until its first use, which counts as 0.
    auto counter = [](const nlohmann::ordered_json &state, const char *key) {
        return state["counters"].contains(key) ? state["counters"][key].get<std::int32_t>() : 0;
    };

    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);

    struct Case
    {
        std::uint8_t invoiceType, transactionType;
        const char *key;
    };
    Bytes last;
    int signedCount = 0;
    // The same kind twice and another kind once show that each kind has its own counter while the
    // total runs over all three.
    for (const Case &c : std::vector<Case>{{0, 0, "NS"}, {0, 0, "NS"}, {2, 1, "CR"}}) {
        SCOPED_TRACE(c.key);
        const auto start = std::chrono::system_clock::now();
        const Bytes answer = raw.transmit(signInvoice(c.invoiceType, c.transactionType, 1234500, {{1, 20000}, {4, 5000}}));
        ASSERT_EQ(statusWord(answer), 0x9000);
        const Bytes data = dataOf(answer);
        // 57 bytes of echoed invoice data with the card's time, two 4-byte counters and 256 more
        // bytes make the 321 signed ones; the signature brings it to 577.
        ASSERT_EQ(data.size(), 581u); // 577 and the CRC
        ++signedCount;
        const auto sdcTime = static_cast<std::int64_t>(bigEndian(data, 0, 8));
        // The answer carries the current time and not the one sent; five seconds allow for a slow
        // run.
        EXPECT_NEAR(static_cast<double>(sdcTime),
                    static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count()),
                    5000.0);
        EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 28), fixedText("123456789"));
        EXPECT_EQ(Bytes(data.begin() + 28, data.begin() + 48), fixedText("buyer-1"));
        EXPECT_EQ(data[48], c.invoiceType);
        EXPECT_EQ(data[49], c.transactionType);
        EXPECT_EQ(bigEndian(data, 50, 7), 1234500u);
        // The first two rounds expect 1 and 2 above the start. The third is the first of its kind,
        // so it expects 1 although three invoices are signed by then.
        EXPECT_EQ(bigEndian(data, 57, 4), static_cast<std::uint64_t>(counter(before, c.key) + (c.key[0] == 'N' ? signedCount : 1)));
        EXPECT_EQ(bigEndian(data, 61, 4), static_cast<std::uint64_t>(totalBefore + signedCount));
        // The counters lie inside the signed part, so they can't be altered without breaking the
        // signature.
        const Bytes signedPart(data.begin(), data.begin() + 321);
        const Bytes signature(data.begin() + 321, data.begin() + 577);
        EXPECT_TRUE(verifySha256(cardKey, signedPart, signature));
        EXPECT_EQ(bigEndian(data, 577, 4), crc32(0, data.data(), 577));
        last = data;
    }
    EVP_PKEY_free(cardKey);

    // The sum grows by the tax lines, 20000 + 5000 for each invoice, and not by the invoice total.
    // The one with transaction type 1 adds to it too.
    EXPECT_EQ(bigEndian(raw.transmit(amountStatus), 0, 7), sumBefore + 3 * 25000);
    EXPECT_EQ(dataOf(raw.transmit(readLastInvoice)), last);
    const nlohmann::ordered_json after = card().state();
    EXPECT_EQ(counter(after, "NS"), counter(before, "NS") + 2);
    EXPECT_EQ(counter(after, "CR"), counter(before, "CR") + 1);
}

TEST_F(FiscalAppletTest, SigningRefusesWhatTheCardMustNotSign)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
    // Read first so that the limit below can be set relative to whatever the card has summed up so
    // far.
    const std::int64_t sum = card().state()["sum"].get<std::int64_t>();

    // One line more than the card accepts, with a status of its own.
    std::vector<TaxLine> seven(7, TaxLine{1, 100});
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, seven))), 0x6304);
    // Invoice type 5, transaction type 2, an empty tax list and a taxpayer other than the
    // certificate's all get the same status.
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(5, 0, 100, {{1, 100}}))), 0x6308);
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 2, 100, {{1, 100}}))), 0x6308);
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {}))), 0x6308);
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 100}}, "987654321"))), 0x6308);

    // Leaves room for exactly 150. Two lines of 100 go over it; the 150 that follows fits only
    // because none of the refused invoices added to the sum.
    card().set("limit", std::to_string(sum + 150));
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 100}, {2, 100}}))), 0x6305);
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 150}}))), 0x9000); // up to the limit itself
    // Later signing needs room again, so the ordinary limit comes back.
    card().set("limit", "10000000000");

    card().set("fiscalizationDisabled", "true");
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 100}}))), 0x6307);
    card().set("fiscalizationDisabled", "false");
}

TEST_F(FiscalAppletTest, AuditEndsOnlyWithTheBackendsProof)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
    // Gives the sum something to lose; otherwise its reset at the end would prove nothing.
    ASSERT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 700}}))), 0x9000);
    // Drops an audit that may still be open, so that ending one without a start is what gets
    // tested.
    card().set("pendingAudit", "null");
    EXPECT_EQ(statusWord(raw.transmit(endAudit(Bytes(256, 1)))), 0x6306);

    const Bytes payloadAnswer = raw.transmit(startAudit);
    ASSERT_EQ(statusWord(payloadAnswer), 0x9000);
    const Bytes payload = dataOf(payloadAnswer);
    ASSERT_EQ(payload.size(), 512u);

    // Three ways to fail: a proof of the wrong length, 256 bytes that are no signature, and a
    // genuine backend signature over other data. None of them ends the audit, or the right proof
    // below would be refused.
    EXPECT_EQ(statusWord(raw.transmit(endAudit(Bytes(255, 1)))), 0x6700);
    EXPECT_EQ(statusWord(raw.transmit(endAudit(Bytes(256, 1)))), 0x6F00);
    EXPECT_EQ(statusWord(raw.transmit(endAudit(signWithBackendKey({1, 2, 3})))), 0x6A80);
    EXPECT_NE(card().state()["sum"], 0);
    EXPECT_EQ(raw.transmit(endAudit(signWithBackendKey(payload))), (Bytes{0x90, 0x00}));
    EXPECT_EQ(card().state()["sum"], 0);
    EXPECT_EQ(statusWord(raw.transmit(endAudit(signWithBackendKey(payload)))), 0x6306); // used up
}

TEST_F(FiscalAppletTest, ForwardedDirectivesAreKept)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    const std::string directive = "eyJsaW1pdCI6MX0=";
    Bytes command = {0x88, 0x40, 0x04, 0x00, 0x02, 0x00};
    command.insert(command.end(), directive.begin(), directive.end());
    command.insert(command.end(), {0x00, 0x00});
    EXPECT_EQ(raw.transmit(command), (Bytes{0x90, 0x00}));
    // The card keeps the text as it was sent, without decoding it.
    EXPECT_EQ(card().state()["directives"].back(), directive);

    // '*' is not a Base64 character, and the card refuses the text.
    Bytes bad = {0x88, 0x40, 0x04, 0x00, 0x02, 0x00, '*', '*', 0x00, 0x00};
    EXPECT_EQ(statusWord(raw.transmit(bad)), 0x6A80);
}

TEST_F(FiscalAppletTest, LongAnswersComeInGetResponseParts)
{
    const auto paths = testpki::pathsIn(PcscHarness::testPkiDir());
    card().splitAnswers(100);
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    const Bytes first = raw.transmit(exportCert);
    // 100 bytes of data and the status, whose first byte 0x61 says that more is waiting.
    ASSERT_EQ(first.size(), 102u);
    EXPECT_EQ(first[100], 0x61);
    // exchange() collects the parts, so the whole certificate comes back with a single final
    // status. Sending the command anew starts from the first byte even though an answer was still
    // pending.
    EXPECT_EQ(raw.exchange(exportCert), concat(readFile(paths.fiscalCertDer), {0x90, 0x00}));

    // Another command between the parts ends the pending answer.
    raw.transmit(exportCert);
    raw.transmit(seVersion);
    EXPECT_EQ(statusWord(raw.transmit({0x00, 0xC0, 0x00, 0x00, 0x00})), 0x6985);
}

TEST_F(FiscalAppletTest, HooksScriptStatusesAndWrongLength)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));

    // 0x08 is the instruction byte of the version command; the hooks pick commands by that byte.
    card().wrongLengthOnce(0x08);
    // 0x6C means a wrong expected length and gives the right one, 0x0C for 12 bytes. The next
    // command repeats the request with it.
    EXPECT_EQ(raw.transmit(seVersion), (Bytes{0x6C, 0x0C}));
    EXPECT_EQ(raw.transmit({0x88, 0x08, 0x04, 0x00, 0x0C}), (Bytes{0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 2, 0x90, 0x00}));
    EXPECT_EQ(statusWord(raw.transmit(seVersion)), 0x9000); // one shot

    // Two answers are scripted for signing, so the third invoice reaches the applet. The PIN is
    // verified in between, which makes 0x6301 here the script's work and not a missing PIN.
    card().scriptStatus(0x13, 0x6301, 2);
    const auto total = card().state()["totalCounter"].get<int>();
    ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 1}}))), 0x6301);
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 1}}))), 0x6301);
    EXPECT_EQ(card().state()["totalCounter"], total); // scripted answers leave the card alone
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 1}}))), 0x9000);

    // GET RESPONSE that never ends, as the fifty-answers case needs.
    card().scriptStatus(0x14, 0x6110);
    // The script holds exactly the 50 answers that the loop takes, each with four bytes of data
    // and a status asking for yet another round.
    card().scriptStatus(0xC0, 0x6100, 50, 0x00, Bytes(4, 0xAA));
    EXPECT_EQ(raw.transmit(amountStatus), (Bytes{0x61, 0x10}));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(raw.transmit({0x00, 0xC0, 0x00, 0x00, 0x10}), (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0x61, 0x00}));

    const auto log = card().log();
    ASSERT_GE(log.size(), 3u);
    // The SELECT is the entry before it. Scripted answers are logged like real ones.
    EXPECT_EQ(log[1].command, seVersion);
    EXPECT_EQ(log[1].answer, (Bytes{0x6C, 0x0C}));
}

TEST_F(FiscalAppletTest, RemovalAndInsertionReachPcscd)
{
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    card().remove();
    EXPECT_FALSE(card().isInserted());
    // pcscd notices the removal with a delay, so the test must wait before it expects an error
    // from the old connection.
    ASSERT_TRUE(harness().waitForCard(false));
    Bytes answer;
    EXPECT_NE(raw.transmitStatus(seVersion, answer), SCARD_S_SUCCESS);
    // The other reader's card is not touched.
    EXPECT_TRUE(harness().waitForCard(true, 1, std::chrono::milliseconds(0)));

    card().insert();
    ASSERT_TRUE(harness().waitForCard(true));
    // The first connection belongs to the removed card, so a new one is needed.
    RawCard again(reader());
    EXPECT_EQ(statusWord(again.transmit(amountStatus)), 0x6E00); // a new card session: nothing selected
    EXPECT_EQ(again.transmit(selectFiscal), (Bytes{0x90, 0x00}));
}

TEST_F(FiscalAppletTest, ACertificateForAnotherEndpointAndTaxpayer)
{
    const auto paths = testpki::pathsIn(PcscHarness::testPkiDir());
    testpki::Options options;
    options.tin = "555000111";
    options.apiEndpoint = "https://localhost:45123";
    const std::filesystem::path der = harness().dir() / "other-fiscal.der";
    // The card's usual key is passed in, so only the certificate changes and signing can go on.
    testpki::makeFiscalCertificate(paths.dir, paths.fiscalKey, der, options);
    card().set("fiscalCertificate", der.string());

    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    EXPECT_EQ(dataOf(raw.transmit(exportCert)), readFile(der));
    ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
    // The taxpayer to compare with comes from the certificate now installed, so the number that
    // usually passes is refused.
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 1}}))), 0x6308); // the old taxpayer
    EXPECT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 1}}, "555000111"))), 0x9000);
    // Puts the usual certificate back for whatever runs next on this card.
    card().set("fiscalCertificate", paths.fiscalCertDer.string());
}

TEST_F(FiscalAppletTest, StateSurvivesARestart)
{
    {
        RawCard raw(reader());
        ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
        ASSERT_EQ(statusWord(raw.transmit(pinVerify(asciiPin))), 0x9000);
        ASSERT_EQ(statusWord(raw.transmit(signInvoice(0, 0, 100, {{1, 1}}))), 0x9000);
    }
    const auto total = card().state()["totalCounter"].get<int>();
    harness().stop();
    harness().start();
    // The counter is stored with the card and has to come back unchanged after the stop.
    EXPECT_EQ(card().state()["totalCounter"], total);
    RawCard raw(reader());
    ASSERT_EQ(raw.transmit(selectFiscal), (Bytes{0x90, 0x00}));
    // Reading the last invoice needs the PIN as well, and its verification lives only as long as
    // the card session.
    EXPECT_EQ(statusWord(raw.transmit(readLastInvoice)), 0x6301); // the PIN did not survive
}

} // namespace
} // namespace korvena::testing
