// The channel with pcscd and the virtual card: readers, the version probe and the token fetch over
// mutual TLS with the card signing the handshake, against our test server and OpenSSL's own.
#include "pavise_fixture.h"

#include "plugin/pki_commands.h"
#include "plugin/smart_card_ssl_client.h"
#include "support/await_task.h"
#include "support/pcsc_harness.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <winscard.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace korvena;
using namespace korvena::host;
using namespace korvena::test;
using korvena::testing::PcscHarness;
using korvena::testing::PcscHarnessOptions;

namespace {

class CardTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { PcscHarness::shared().startWithRetries(); }
    void SetUp() override
    {
        for (int slot = 0; slot < 2; ++slot) {
            harness().card(slot).clearHooks();
            harness().card(slot).clearLog();
        }
    }

    static std::string reader(int slot = 0) { return harness().readerName(slot); }
    static PcscHarness &harness() { return PcscHarness::shared(); }
};

std::string sha256Hex(const std::string &data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    std::string text;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string textOf(const MethodResponse &response)
{
    const std::string *text = response.value.toString();
    return text ? *text : std::string();
}

bool sentCommand(korvena::testing::VirtualCardControl &card, int ins)
{
    for (const auto &apdu : card.log()) {
        if (apdu.command.size() > 1 && apdu.command[1] == ins)
            return true;
    }
    return false;
}

// The PC/SC calls made off the test's own thread (the plug-in's platform thread), as seen from
// this executable's entry points, which the plug-in's calls reach first; each is passed on to
// pcsc-lite. Names the calls made while the host had given no card turn.
namespace calls {
const std::thread::id testThread = std::this_thread::get_id();
std::atomic<int> turnDepth{0};
std::atomic<int> seen{0};
std::mutex mutex;
std::vector<std::string> outsideTurns;

void note(const char *name)
{
    if (std::this_thread::get_id() == testThread)
        return;
    ++seen;
    if (turnDepth.load() == 0) {
        const std::lock_guard lock(mutex);
        outsideTurns.emplace_back(name);
    }
}

template<typename F>
F *real(const char *name)
{
    return reinterpret_cast<F *>(dlsym(RTLD_NEXT, name));
}
} // namespace calls

} // namespace

extern "C" {
LONG SCardEstablishContext(DWORD scope, LPCVOID a, LPCVOID b, LPSCARDCONTEXT context)
{
    calls::note("SCardEstablishContext");
    static auto *next = calls::real<decltype(SCardEstablishContext)>("SCardEstablishContext");
    return next(scope, a, b, context);
}
LONG SCardReleaseContext(SCARDCONTEXT context)
{
    calls::note("SCardReleaseContext");
    static auto *next = calls::real<decltype(SCardReleaseContext)>("SCardReleaseContext");
    return next(context);
}
LONG SCardListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length)
{
    calls::note("SCardListReaders");
    static auto *next = calls::real<decltype(SCardListReaders)>("SCardListReaders");
    return next(context, groups, readers, length);
}
LONG SCardFreeMemory(SCARDCONTEXT context, LPCVOID memory)
{
    calls::note("SCardFreeMemory");
    static auto *next = calls::real<decltype(SCardFreeMemory)>("SCardFreeMemory");
    return next(context, memory);
}
LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols, LPSCARDHANDLE card,
                  LPDWORD active)
{
    calls::note("SCardConnect");
    static auto *next = calls::real<decltype(SCardConnect)>("SCardConnect");
    return next(context, reader, share, protocols, card, active);
}
LONG SCardDisconnect(SCARDHANDLE card, DWORD disposition)
{
    calls::note("SCardDisconnect");
    static auto *next = calls::real<decltype(SCardDisconnect)>("SCardDisconnect");
    return next(card, disposition);
}
LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST *pci, LPCBYTE command, DWORD commandLength,
                   SCARD_IO_REQUEST *received, LPBYTE answer, LPDWORD answerLength)
{
    calls::note("SCardTransmit");
    static auto *next = calls::real<decltype(SCardTransmit)>("SCardTransmit");
    return next(card, pci, command, commandLength, received, answer, answerLength);
}
}

TEST_F(CardTest, readersAndTheVersionProbe)
{
    PaviseChannel channel;
    MethodResponse response = channel.call("listReaders", CodecValue(CodecList{CodecValue("ignored")}));
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
    EXPECT_EQ(response.value, CodecValue(CodecList{CodecValue(reader(0)), CodecValue(reader(1))}));

    // No arguments at all, an empty name or a name of another type: the first reader.
    for (const CodecValue &arguments : {CodecValue(), map({{"readerName", ""}}),
                                        map({{"readerName", CodecValue(std::int32_t(1))}})}) {
        response = channel.call("testConnection", arguments);
        ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
        EXPECT_EQ(response.value, map({{"readerName", CodecValue(reader(0))},
                                       {"seVersion", "3.2.2"},
                                       {"connected", CodecValue(true)}}));
    }
    harness().card(1).setVersion("3.1.0");
    response = channel.call("testConnection", map({{"readerName", CodecValue(reader(1))}}));
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
    EXPECT_EQ(*response.value.find("seVersion"), CodecValue("3.1.0"));
    harness().card(1).setVersion("3.2.2");

    response = channel.call("testConnection", map({{"readerName", "No Such Reader 00 00"}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code.toStdString(), "SMART_CARD_ERROR");
    EXPECT_EQ(response.message.toStdString(), "SCardConnect failed with error 0x80100009");

    harness().card(0).scriptStatus(0x08, 0x6D00, 1, 0x88);
    response = channel.call("testConnection");
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.message.toStdString(), "Failed to get SE version");
    // The reader was left disconnected: the next probe connects afresh.
    EXPECT_TRUE(channel.call("testConnection").isSuccess());
}

TEST_F(CardTest, fetchTokenEndToEnd)
{
    BackendServer server;
    PaviseChannel channel;
    const std::string url = server.url("/api/v3/sdc/token");

    MethodResponse response = channel.call("fetchToken", map({{"url", CodecValue(url)}, {"pin", "1234"}}));
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
    EXPECT_EQ(textOf(response), R"({"token":"test-access-token","expiresAt":"2099-01-01T00:00:00.000Z"})");

    // The server saw the card's certificate; the card signed the handshake.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["requestLine"], "GET /api/v3/sdc/token HTTP/1.1");
    const std::string cardCertificate = readFile(PaviseChannel::testPki() / "pki.der");
    EXPECT_EQ(requests[0]["clientCertificate"]["sha256"], sha256Hex(cardCertificate));
    EXPECT_EQ(requests[0]["clientCertificate"]["trusted"], true);
    EXPECT_TRUE(sentCommand(harness().card(0), 0x2A));
    EXPECT_FALSE(sentCommand(harness().card(1), 0x2A));

    const std::string debug = channel.debugOutput();
    EXPECT_NE(debug.find("[SmartCardSslClient] Auto-selected reader: " + reader(0) + "\n"), std::string::npos);
    EXPECT_NE(debug.find("[SmartCardSslClient] SE version: 3.2.2\n"), std::string::npos);
    EXPECT_NE(debug.find("[smartcard_rsa_sign] Signature received, size=256\n"), std::string::npos);
    EXPECT_NE(debug.find("[APDU TX] 00 20 00 80 04 ** ** ** **\n"), std::string::npos);
    for (const char *secret : {"31 32 33 34", "test-access-token"})
        EXPECT_EQ(debug.find(secret), std::string::npos) << secret;

    // The second reader by name, its card with the older applet and a gzip-wrapped certificate.
    harness().card(1).setVersion("3.0.5");
    harness().card(1).set("pkiCertificateCompression", "gzip");
    response = channel.call("fetchToken", map({{"url", CodecValue(url)}, {"pin", "1234"},
                                               {"readerName", CodecValue(reader(1))}}));
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
    bool oldSelect = false;
    for (const auto &apdu : harness().card(1).log()) {
        if (apdu.command.size() == 16 && apdu.command[1] == 0xA4 && apdu.command[14] == 0x02 && apdu.command[15] == 0x01)
            oldSelect = true;
    }
    EXPECT_TRUE(oldSelect);
    harness().card(1).setVersion("3.2.2");
    harness().card(1).set("pkiCertificateCompression", "zlib");
}

TEST_F(CardTest, fetchTokenFailures)
{
    BackendServer server;
    PaviseChannel channel;
    const std::string url = server.url("/api/v3/sdc/token");
    auto fetch = [&](CodecValue arguments) {
        const MethodResponse response = channel.call("fetchToken", std::move(arguments));
        EXPECT_TRUE(response.isError());
        EXPECT_EQ(response.code.toStdString(), "SMART_CARD_ERROR");
        return response.message.toStdString();
    };

    EXPECT_EQ(fetch(map({{"url", CodecValue(url)}, {"pin", "9999"}})),
              "PIN verification failed: PIN verification failed");
    EXPECT_FALSE(sentCommand(harness().card(0), 0xCB)) << "no certificate read after a wrong PIN";
    // Put the tries back for the tests after this one.
    EXPECT_TRUE(channel.call("fetchToken", map({{"url", CodecValue(url)}, {"pin", "1234"}})).isSuccess());

    EXPECT_EQ(fetch(map({{"url", CodecValue(url)}, {"pin", "1234"}, {"readerName", "No Such Reader 00 00"}})),
              "Failed to connect to reader: SCardConnect failed with error 0x80100009");

    // The card refuses the signature inside the handshake.
    harness().card(0).scriptStatus(0x2A, 0x6982);
    EXPECT_TRUE(fetch(map({{"url", CodecValue(url)}, {"pin", "1234"}}))
                    .ends_with(" | Signing error: Smart card signing failed: Signing failed with SW=6982"));
    harness().card(0).clearHooks();

    // A server the test CA does not vouch for.
    {
        PaviseChannel untrusting({.trustTestCa = false});
        const MethodResponse response
            = untrusting.call("fetchToken", map({{"url", CodecValue(url)}, {"pin", "1234"}}));
        ASSERT_TRUE(response.isError());
        EXPECT_EQ(response.message.toStdString(),
                  "SSL_connect failed: 1 - error:0A000086:SSL routines::certificate verify failed "
                  "(server certificate: self-signed certificate in certificate chain)");
    }

    // No card in the reader.
    harness().card(0).remove();
    ASSERT_TRUE(harness().waitForCard(false, 0));
    const std::string noCard = fetch(map({{"url", CodecValue(url)}, {"pin", "1234"}}));
    harness().card(0).insert();
    ASSERT_TRUE(harness().waitForCard(true, 0, std::chrono::seconds(30)));
    EXPECT_EQ(noCard, "Failed to connect to reader: SCardConnect failed with error 0x8010000c (No smart card in reader)");

    server.setAnswer("empty-ok", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(fetch(map({{"url", CodecValue(server.url("/raw/empty-ok"))}, {"pin", "1234"}})),
              "HTTPS request returned empty response");
}

// Every way a token endpoint can answer badly ends in a failure that says why, never in a body
// taken for a token; the card signs the one handshake only.
TEST_F(CardTest, badTokenRepliesAreFailuresWithTheirReason)
{
    BackendServer server;
    // Only the hang waits out the short limit; a busy machine may take longer than it to send 30 MB.
    PaviseChannel channel;
    PaviseChannel impatient({.timeoutSeconds = 2});
    const auto arguments = map({{"url", CodecValue(server.url("/api/v3/sdc/token"))}, {"pin", "1234"}});
    using Json = BackendServer::Json;
    struct Case
    {
        const char *name;
        Json answer; // the keys of a forced answer
        std::string message; // the failure's text begins so
    };
    const std::string limit = std::to_string(pavise::SmartCardSslClient::maxAnswerBytes);
    const std::vector<Case> cases{
        {"server error", {{"status", 500}}, "The token endpoint answered HTTP 500"},
        {"refused", {{"status", 401}, {"body", R"({"message":"no"})"}}, "The token endpoint answered HTTP 401"},
        {"reset half way", {{"status", 200}, {"body", R"({"token":"cut","expiresAt":"2099-01-01T00:00:00Z"})"}, {"reset", true}},
         "The answer was cut off after "},
        {"30 MB", {{"status", 200}, {"body", R"({"token":"big","expiresAt":"2099-01-01T00:00:00Z"})"}, {"padTo", 30'000'000}},
         "The answer exceeds " + limit + " bytes"},
        {"hang", {{"silent", true}}, "No answer from the server within 2 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.forceAnswer("token", c.answer, 1);
        PaviseChannel &caller = c.answer.contains("silent") ? impatient : channel;
        const MethodResponse response = caller.call("fetchToken", arguments);
        ASSERT_TRUE(response.isError()) << textOf(response).substr(0, 200);
        EXPECT_EQ(response.code.toStdString(), "SMART_CARD_ERROR");
        EXPECT_TRUE(response.message.toStdString().starts_with(c.message)) << response.message.toStdString();
    }

    // A server that asks for a second handshake would have the card sign again: refused, so the
    // card signs once and the fetch fails rather than renegotiate.
    harness().card(0).clearLog();
    server.forceAnswer("token", Json{{"renegotiate", true}}, 1);
    const MethodResponse renegotiated = channel.call("fetchToken", arguments);
    int signatures = 0;
    for (const auto &apdu : harness().card(0).log())
        signatures += apdu.command.size() > 1 && apdu.command[1] == 0x2A;
    EXPECT_EQ(signatures, 1);
    EXPECT_TRUE(renegotiated.isError()) << textOf(renegotiated);
    // The server writes down the refusal once its side of the connection has ended, which may be
    // after the plug-in has given up.
    EXPECT_TRUE(korvena::test::processEventsUntil(
        [&] {
            const std::vector<Json> requests = server.requestsTo("token");
            return !requests.empty() && requests.back().value("renegotiation", "") == "refused";
        },
        std::chrono::seconds(10)));

    // The server is fine again.
    EXPECT_TRUE(channel.call("fetchToken", arguments).isSuccess());
}

// The extra CA file that does not load is named when the handshake fails for want of it.
TEST_F(CardTest, anExtraCaFileThatDoesNotLoadIsNamedInTheFailure)
{
    BackendServer server;
    QTemporaryDir dir;
    const std::filesystem::path missing = dir.filePath(QStringLiteral("no-such-ca.pem")).toStdString();
    PaviseChannel channel({.caFile = missing});
    const MethodResponse response
        = channel.call("fetchToken", map({{"url", CodecValue(server.url("/api/v3/sdc/token"))}, {"pin", "1234"}}));
    ASSERT_TRUE(response.isError());
    const std::string message = response.message.toStdString();
    EXPECT_TRUE(message.starts_with("SSL_connect failed: 1 - error:0A000086:SSL routines::certificate verify failed "
                                    "(server certificate: "))
        << message;
    EXPECT_TRUE(message.ends_with(" | Extra CA file could not be loaded: " + missing.string())) << message;
    EXPECT_TRUE(server.requests().empty());
}

// OpenSSL outlives the plug-in in the process: nothing the plug-in leaves with it may point into
// the library once it is unloaded, and a plug-in loaded again works as the first did.
TEST_F(CardTest, anUnloadedPluginLeavesNothingBehindInOpenSsl)
{
    BackendServer server;
    const auto arguments = map({{"url", CodecValue(server.url("/api/v3/sdc/token"))}, {"pin", "1234"}});
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        {
            PaviseChannel channel;
            const MethodResponse response = channel.call("fetchToken", arguments);
            ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
        }
        // Every RSA key freed from now on runs what is registered for RSA keys.
        const std::string der = readFile(PaviseChannel::testPki() / "pki.der");
        const auto *p = reinterpret_cast<const unsigned char *>(der.data());
        X509 *certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(certificate, nullptr);
        EVP_PKEY *key = X509_get_pubkey(certificate);
        ASSERT_NE(key, nullptr);
        EVP_PKEY_free(key);
        X509_free(certificate);
    }
}

TEST_F(CardTest, fetchTokenFromOpenSslsOwnServer)
{
    QTemporaryDir dir;
    const std::string body = R"({"token":"from-s-server","expiresAt":"2099-12-31T23:59:59.000Z"})";
    {
        QFile file(dir.filePath(QStringLiteral("token.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.data(), static_cast<qint64>(body.size()));
    }
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const auto pki = PaviseChannel::testPki();
    QProcess server;
    server.setWorkingDirectory(dir.path());
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("-tls1_2"), QStringLiteral("-cert"), QString::fromStdString((pki / "server.pem").string()),
                  QStringLiteral("-key"), QString::fromStdString((pki / "server.key.pem").string()),
                  QStringLiteral("-CAfile"), QString::fromStdString((pki / "ca.pem").string()),
                  QStringLiteral("-Verify"), QStringLiteral("1"), QStringLiteral("-WWW")});
    ASSERT_TRUE(server.waitForStarted(5000));
    QByteArray output;
    while (!output.contains("ACCEPT") && server.waitForReadyRead(5000))
        output += server.readAll();
    ASSERT_TRUE(output.contains("ACCEPT")) << output.toStdString();

    PaviseChannel channel;
    const MethodResponse response = channel.call(
        "fetchToken", map({{"url", CodecValue("https://localhost:" + std::to_string(port) + "/token.json")},
                           {"pin", "1234"}}));
    EXPECT_TRUE(response.isSuccess()) << response.message.toStdString();
    EXPECT_EQ(textOf(response), body);
    EXPECT_TRUE(sentCommand(harness().card(0), 0x2A));

    server.terminate();
    if (!server.waitForFinished(3000))
        server.kill();
}

// The reader object itself against the card: the transport rules and the PKI commands' failures.

TEST_F(CardTest, readerTransportRules)
{
    auto &card = harness().card(0);
    pavise::SmartCardReader cardReader;
    ASSERT_TRUE(cardReader.Connect(reader(0)));
    ASSERT_TRUE(cardReader.SelectPkiApplet("3.2.2"));

    // 6C xx: the same command once more with the corrected length.
    card.wrongLengthOnce(0x08);
    card.clearLog();
    const std::string version = cardReader.GetSEVersion();
    EXPECT_EQ(version, "3.2.2");
    auto log = card.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].command, pavise::BuildGetVersion());
    EXPECT_EQ(log[1].command.back(), log[0].answer.back());

    // 61 xx: GET RESPONSE until the card is done; the object comes back whole, without status words.
    ASSERT_TRUE(cardReader.SelectPkiApplet("3.2.2"));
    ASSERT_TRUE(cardReader.VerifyPin("1234"));
    const pavise::Bytes whole = cardReader.ExportCertificate();
    card.splitAnswers(100);
    ASSERT_TRUE(cardReader.VerifyPin("1234"));
    card.clearLog();
    EXPECT_EQ(cardReader.ExportCertificate(), whole);
    EXPECT_GT(card.log().size(), 3u);
    for (const auto &apdu : card.log()) {
        if (apdu.command[1] == 0xC0) {
            EXPECT_EQ(apdu.command.size(), 5u);
        }
    }
    card.clearHooks();

    // A chain stops at the first refused part.
    card.clearLog();
    card.scriptStatus(0x2A, 0x6A80, 1, 0x10);
    const std::vector<pavise::Bytes> parts = pavise::BuildPsoCdsChain(pavise::Bytes(600, 0x11));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(cardReader.SendChained(parts).empty());
    EXPECT_EQ(cardReader.LastError(), "Chained command failed");
    EXPECT_EQ(card.log().size(), 1u);

    // MSE SET refused: no signature command goes out.
    card.scriptStatus(0x22, 0x6A88);
    card.clearLog();
    EXPECT_TRUE(cardReader.SignData(pavise::Bytes(51, 0x01), false).empty());
    EXPECT_EQ(cardReader.LastError(), "Failed to set signing algorithm, SW=6a88");
    EXPECT_FALSE(sentCommand(card, 0x2A));
    card.clearHooks();

    // Connecting again closes the old connection first; the card stays powered.
    EXPECT_TRUE(cardReader.Connect(reader(0)));
    EXPECT_TRUE(cardReader.isConnected());
    cardReader.Disconnect();
    EXPECT_TRUE(cardReader.Transmit(pavise::BuildGetVersion()).empty());
    EXPECT_EQ(cardReader.LastError(), "Not connected to reader");
    EXPECT_FALSE(cardReader.Connect("No Such Reader 00 00"));
    EXPECT_FALSE(cardReader.isConnected());
    EXPECT_TRUE(cardReader.LastError().starts_with("SCardConnect failed with error 0x"));
}

TEST_F(CardTest, aTokenIsFetchedAgainOncePcscdIsBackAfterARestart)
{
    BackendServer server;
    PaviseChannel channel;
    const auto arguments = map({{"url", CodecValue(server.url("/api/v3/sdc/token"))}, {"pin", "1234"}});
    MethodResponse response = channel.call("fetchToken", arguments);
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();

    // The context of the first fetch belongs to a pcscd that is gone; the reader probe shares it
    // through the plug-in's other reader object.
    ASSERT_TRUE(channel.call("testConnection").isSuccess());
    harness().stop();
    harness().startWithRetries();
    // pcscd logs the card's ATR a moment before its clients see the card present.
    ASSERT_TRUE(harness().waitForCard(true, 0, std::chrono::seconds(30)));
    response = channel.call("fetchToken", arguments);
    EXPECT_TRUE(response.isSuccess()) << response.message.toStdString();
    response = channel.call("testConnection");
    EXPECT_TRUE(response.isSuccess()) << response.message.toStdString();
    response = channel.call("listReaders");
    EXPECT_TRUE(response.isSuccess()) << response.message.toStdString();
}

// pcsc-lite's client is not safe for two threads' calls at once, and korvena's card worker makes
// its calls whenever the plug-in holds no turn: every call of the plug-in's is made in one.
TEST_F(CardTest, everyCardCallOfThePluginIsMadeInATurn)
{
    BackendServer server;
    {
        const std::lock_guard lock(calls::mutex);
        calls::outsideTurns.clear();
        calls::seen = 0;
    }
    PaviseChannel::Options options;
    options.cardTurn = [] {
        ++calls::turnDepth;
        return PluginHost::HeldCardTurn{[] { --calls::turnDepth; }, nullptr};
    };
    PaviseChannel channel(options);
    EXPECT_TRUE(channel.call("listReaders").isSuccess());
    EXPECT_TRUE(channel.call("testConnection").isSuccess());
    const MethodResponse token =
        channel.call("fetchToken", map({{"url", CodecValue(server.url("/api/v3/sdc/token"))}, {"pin", "1234"}}));
    EXPECT_TRUE(token.isSuccess()) << token.message.toStdString();
    EXPECT_GT(calls::seen.load(), 10);
    const std::lock_guard lock(calls::mutex);
    EXPECT_EQ(calls::outsideTurns, std::vector<std::string>{});
}

// A turn the host gives up (past its card session's bound) ends the plug-in's operation: the fetch
// fails with its coded error, and nothing more goes to the card once it is given up.
TEST_F(CardTest, aTurnTheHostGivesUpEndsTheOperationAndSendsNothingMore)
{
    BackendServer server;
    PaviseChannel::Options options;
    // Given up once the PKI applet has checked the PIN, as a slow card's turn is at the bound.
    options.cardTurn = [] {
        return PluginHost::HeldCardTurn{[] {}, [] {
            for (const auto &apdu : PcscHarness::shared().card(0).log()) {
                if (apdu.command.size() > 1 && apdu.command[1] == 0x20)
                    return true;
            }
            return false;
        }};
    };
    PaviseChannel channel(options);
    const MethodResponse response =
        channel.call("fetchToken", map({{"url", CodecValue(server.url("/api/v3/sdc/token"))}, {"pin", "1234"}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code.toStdString(), "SMART_CARD_ERROR");
    EXPECT_NE(response.message.toStdString().find("its turn was given up"), std::string::npos)
        << response.message.toStdString();
    // The PIN check was the last command: no certificate read followed it.
    const auto log = harness().card(0).log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().command[1], 0x20);
    EXPECT_EQ(server.requestsTo("token").size(), 0u);
}
