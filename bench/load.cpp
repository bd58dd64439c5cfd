// Load on the real korvena program: the virtual card behind an isolated pcscd, the PIN entered
// over the API, then K point-of-sale clients, each with its own connection, posting N invoices one
// after another. Beside it, in the same run and against the same card, the card exchanges of one
// signing (select, verify, sign) made with bare pcsc-lite, and the floor: the six exchanges of one
// invoice (select, verify, sign; select, verify, amount status for the refresh), each its own
// context, connect, transmit, disconnect and release; and korvena's peak memory once it has
// fiscalized the total number of invoices. Each load run reports, against the floor of the same
// run, the card's busy share (invoices/s x floor time) and p50 - floor, the busy share against a
// checked floor as well (the same exchanges, each with the look korvena takes before its transmit
// whether the card is still the one recognised), and korvena's own CPU per invoice (utime + stime
// of its process over the run).
//
// The paced runs do the same with the card slowed to a real card's pace (--pace=5,30: 5 ms before
// each answer, 30 ms before the signature's), the floor measured at that pace before and after
// each run. The baseline does one invoice's work straight through the libraries, in this process:
// the six bare exchanges, the request id, the body parsed, the QR code encoded and drawn as a GIF
// in Base64, the stored invoice and the reply written as JSON, the audit package, and both files
// written durably, measured unpaced and at the card's pace; every load run reports its CPU per
// invoice against the baseline of its own pace, measured just before and just after the run like
// the floor (a paced run against the unpaced one as well).
//
//   build/bench/bench_load [--clients=1,4,16] [--invoices=200] [--paced-invoices=40] [--pace=5,30]
//                          [--total=10000] [--soak=0] [benchmark flags]
//
// --soak=N adds a soak run: N invoices from 16 clients in rounds of 10 000 while korvena polls the
// card, with korvena's memory after each round; it fails on any failed request or when korvena
// is gone.
//
// Needs root or user namespaces (the isolated pcscd), like the card tests.
#include "percentile.h"
#include "support/test_process.h"
#include "models/apdu/apdu_commands.h"
#include "models/card/secure_element.h"
#include "models/se/sign_invoice_request_builder.h"
#include "raw_pcsc_card.h"
#include "support/await_task.h"
#include "support/sale_sign_request.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "models/esdc/qr_code.h"
#include "models/taxcore/audit_package.h"
#include "utils/base64.h"
#include "utils/durable_file.h"
#include "utils/helpers.h"
#include "utils/json_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace korvena;
using bench::percentile;
using namespace Qt::StringLiterals;

namespace {

struct Options
{
    std::vector<int> clients{1, 4, 16};
    int invoices = 200;   // per client and run
    int total = 10'000;   // invoices before the peak memory is read
    int soak = 0;         // invoices of the soak run; 0: none
    int pacedInvoices = 40; // per client and paced run
    double answerMs = 5;  // the card's pace: before each answer
    double signatureMs = 30; // and before the signature's
};

std::string g_reader;
std::string g_socket;
korvena::testing::VirtualCardControl *g_card = nullptr;
std::filesystem::path g_pkiDir;
QString g_cardFolder;
// CPU milliseconds of one invoice done straight through the libraries with the card unpaced; 0
// until measured. Each load run is set against a baseline of its own pace: waiting for a slow card
// makes every exchange's wake-ups dearer, for korvena and the bare exchanges alike. The machine's
// own speed drifts by a fifth within minutes, so each run measures that baseline just before and
// just after itself.
double g_baselineCpuMs = 0;
constexpr int baselineRoundsBesideRun = 40;
constexpr int pacedBaselineRoundsBesideRun = 10;
std::unique_ptr<test::SntpResponder> g_time;
std::unique_ptr<test::KorvenaProgram> g_korvena;
int g_posted = 0;
// The six exchanges of one invoice with bare pcsc-lite, measured just before and just after each
// load run (the mean of both), so that a busy machine moves the floor and the run alike.
double g_floorMs = 0;
// The same with korvena's look at the card before each transmit, which the floor leaves out.
double g_checkedFloorMs = 0;

const QByteArray invoiceBody = R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Bench",)"
                               R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02}],)"
                               R"("payment":[{"amount":110.02,"paymentType":"Cash"}]})";

SignInvoiceRequest saleRequest()
{
    return test::saleSignRequest(110.02, 18.3367, 4, 3);
}

struct CardCommands
{
    Bytes select = ApduCommands::selectSEApplet();
    Bytes verify;
    Bytes sign = ApduCommands::signInvoice(saleRequest().commandData());
    Bytes amountStatus = ApduCommands::amountStatus();

    CardCommands()
    {
        SecureElement element;
        element.version = "3.2.2";
        verify = ApduCommands::pinVerify(element.formatPin("1234"));
    }
};

// select, verify, sign in one connection: what the card and pcscd take.
void rawOneConnection(benchmark::State &state)
{
    const CardCommands commands;
    bench::RawPcscCard card(g_reader);
    for (auto _ : state) {
        if (!card.connect()) {
            state.SkipWithError("connect failed");
            break;
        }
        const bool ok = bench::RawPcscCard::isSuccess(card.transmit(commands.select))
                        && bench::RawPcscCard::isSuccess(card.transmit(commands.verify))
                        && bench::RawPcscCard::isSuccess(card.transmit(commands.sign));
        card.disconnect();
        if (!ok) {
            state.SkipWithError("raw select, verify or sign failed");
            break;
        }
    }
}

// The same three commands, each in an exchange of its own (context, connect, transmit,
// disconnect, release), as korvena's card path makes them.
void rawPerExchange(benchmark::State &state)
{
    const CardCommands commands;
    for (auto _ : state) {
        const bool ok = bench::RawPcscCard::isSuccess(bench::RawPcscCard::exchange(g_reader, commands.select))
                        && bench::RawPcscCard::isSuccess(bench::RawPcscCard::exchange(g_reader, commands.verify))
                        && bench::RawPcscCard::isSuccess(bench::RawPcscCard::exchange(g_reader, commands.sign));
        if (!ok) {
            state.SkipWithError("raw select, verify or sign failed");
            break;
        }
    }
}

// The card's floor for one invoice: the six exchanges korvena makes for it, each on its own;
// checked: each with korvena's look whether the card is still the one recognised.
bool rawInvoice(bool checked = false)
{
    static const CardCommands commands;
    static const Bytes *const sequence[] = {&commands.select, &commands.verify, &commands.sign,
                                            &commands.select, &commands.verify, &commands.amountStatus};
    for (const Bytes *command : sequence) {
        const Bytes answer = checked ? bench::RawPcscCard::checkedExchange(g_reader, *command)
                                     : bench::RawPcscCard::exchange(g_reader, *command);
        if (!bench::RawPcscCard::isSuccess(answer))
            return false;
    }
    return true;
}

// Milliseconds per invoice over `rounds` raw invoices; 0 when one fails.
double floorMs(int rounds, bool checked = false)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        if (!rawInvoice(checked))
            return 0;
    }
    return double(timer.nsecsElapsed()) / 1e6 / rounds;
}

void rawInvoiceFloor(benchmark::State &state)
{
    for (auto _ : state) {
        if (!rawInvoice()) {
            state.SkipWithError("raw invoice exchange failed");
            return;
        }
    }
}

// korvena in a seeded temporary home, against the harness's card, with network time from a
// loopback SNTP peer; the PIN entered. Started once, on first use (after the raw card runs).
bool startKorvena(std::string &failure)
{
    if (g_korvena)
        return g_korvena->isRunning();
    g_time = std::make_unique<test::SntpResponder>();
    // Without the diagnostic log the bound port cannot be read back: the port is chosen here.
    g_korvena = std::make_unique<test::KorvenaProgram>(test::KorvenaProgram::freePort());
    test::KorvenaProgram &korvena = *g_korvena;
    korvena.setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(g_socket));
    korvena.setEnvironment(u"KORVENA_NTP_SERVERS"_s, g_time->server());
    // The diagnostic log would measure the log, not the controller.
    korvena.unsetEnvironment(u"KORVENA_DIAGNOSTICS"_s);
    g_cardFolder = korvena.seedCardHome();
    if (g_cardFolder.isEmpty()) {
        failure = "seeding the home failed: " + korvena.diagnostics().toStdString();
        return false;
    }
    if (!korvena.start() || !korvena.waitUntilAnswering()) {
        failure = "korvena did not start";
        return false;
    }
    // The card is read and its environment built a moment after the start; the PIN answers
    // "0100" once that is done.
    QByteArray answer;
    test::processEventsUntil(
        [&] {
            answer = test::httpRequest(korvena.port(), "POST", u"/api/v3/pin"_s, R"({"pin":"1234"})").body;
            if (answer == R"("0100")")
                return true;
            test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
            return false;
        },
        std::chrono::seconds(30));
    if (answer != R"("0100")") {
        failure = "PIN entry answered " + answer.toStdString();
        return false;
    }
    return true;
}

// utime + stime of a process in milliseconds, from /proc/<pid>/stat; -1 when unreadable.
double processCpuMs(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold spaces: the fields are counted after its ")".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double ownCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void setCardPace(bool paced, const Options &options)
{
    if (paced)
        g_card->setPace(options.answerMs, options.signatureMs);
    else
        g_card->setPace(0, 0);
}

RsaPublicKey backendPublicKey()
{
    const std::string path = (g_pkiDir / "backend.pub.pem").string();
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        throw std::runtime_error("no back-end key at " + path);
    EVP_PKEY *key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!key)
        throw std::runtime_error("the back-end key does not load");
    return RsaPublicKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

// One invoice's work without korvena: what the work itself costs.
class Baseline
{
public:
    // stored: an invoice korvena stored, as the template of what is written.
    explicit Baseline(const QByteArray &stored)
        : m_stored(parseJson(stored.toStdString()))
        , m_publicKey(backendPublicKey())
    {
        QDir().mkpath(m_folder.path() + u"/response"_s);
        QDir().mkpath(m_folder.path() + u"/outbox"_s);
        m_url = m_stored["result"]["verificationUrl"].get<std::string>();
    }

    bool invoice(int n)
    {
        if (!rawInvoice())
            return false;
        unsigned char random[40];
        if (RAND_bytes(random, sizeof random) != 1)
            return false;
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string requestId;
        for (const unsigned char byte : random) {
            if (byte < 252 && requestId.size() < 32)
                requestId.push_back(alphabet[byte % 36]);
        }
        Json invoice = m_stored;
        invoice["request"] = parseJson(std::string_view(invoiceBody.constData(), std::size_t(invoiceBody.size())));
        const std::optional<Bytes> gif = InvoiceResultBuilderMethods::qrCodeGif(m_url);
        if (!gif)
            return false;
        invoice["result"]["verificationQRCode"] = base64Encode(*gif);
        const std::string invoiceNumber = "BENCH-BENCH-" + std::to_string(n);
        invoice["result"]["invoiceNumber"] = invoiceNumber;
        const std::string reply = writeJson(invoice["result"]);
        const std::string text = writeJson(invoice);
        const AuditPackage package = AuditPackage::generateFrom(Bytes(text.begin(), text.end()), invoiceNumber, m_publicKey);
        writeFileDurably(m_folder.path() + u"/response/"_s + QString::fromStdString(requestId) + u".json"_s,
                         QByteArray::fromStdString(text));
        writeFileDurably(m_folder.path() + u"/outbox/"_s + QString::fromStdString(invoiceNumber) + u".json"_s,
                         QByteArray::fromStdString(writeJson(package.toJson())));
        benchmark::DoNotOptimize(reply.data());
        return true;
    }

private:
    Json m_stored;
    RsaPublicKey m_publicKey;
    QTemporaryDir m_folder;
    std::string m_url;
};

// An invoice korvena stored: posted once, read back from its card folder.
QByteArray storedInvoice(std::string &failure)
{
    const test::HttpReply reply = test::httpRequest(g_korvena->port(), "POST", u"/api/v3/invoices"_s, invoiceBody,
                                                    {{"Content-Type", "application/json"}, {"Accept-Language", "en-US"},
                                                     {"RequestId", "baselinetemplate"}});
    ++g_posted;
    if (reply.status != 200) {
        failure = "the template invoice failed: " + reply.body.toStdString();
        return {};
    }
    QFile file(g_cardFolder + u"/response/baselinetemplate.json"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = "the template invoice is not stored in " + g_cardFolder.toStdString();
        return {};
    }
    return file.readAll();
}

std::unique_ptr<Baseline> g_baseline;

// CPU milliseconds per invoice of rounds baseline invoices at the card's current pace; -1 when one
// failed. The first call takes the template from an invoice korvena stores.
double measureBaseline(int rounds, std::string &failure)
{
    if (!g_baseline) {
        const QByteArray stored = storedInvoice(failure);
        if (stored.isEmpty())
            return -1;
        g_baseline = std::make_unique<Baseline>(stored);
    }
    const double before = ownCpuMs();
    for (int i = 0; i < rounds; ++i) {
        if (!g_baseline->invoice(i)) {
            failure = "a baseline invoice failed";
            return -1;
        }
    }
    return (ownCpuMs() - before) / rounds;
}

struct LoadResult
{
    std::vector<double> latencies; // milliseconds
    double seconds = 0;
    int failures = 0;
    QByteArray firstFailure;
};

// clients managers, each posting perClient invoices one after another.
LoadResult runLoad(quint16 port, int clients, int perClient)
{
    LoadResult result;
    result.latencies.reserve(std::size_t(clients) * std::size_t(perClient));
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/api/v3/invoices"_s.arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // In place of Qt's own "en-US,*", which the header check refuses.
    request.setRawHeader("Accept-Language", "en-US");
    request.setTransferTimeout(60'000);
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    int done = 0;
    std::function<void(QNetworkAccessManager *, int)> post = [&](QNetworkAccessManager *manager, int left) {
        QElapsedTimer timer;
        timer.start();
        QNetworkReply *reply = manager->post(request, invoiceBody);
        QObject::connect(reply, &QNetworkReply::finished, manager, [&, manager, left, reply, timer] {
            result.latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200) {
                if (result.failures++ == 0)
                    result.firstFailure = QByteArray::number(status) + " " + reply->readAll();
            }
            reply->deleteLater();
            if (left > 1)
                post(manager, left - 1);
            else
                ++done;
        });
    };
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < clients; ++i) {
        managers.push_back(std::make_unique<QNetworkAccessManager>());
        managers.back()->setProxy(QNetworkProxy::NoProxy);
        post(managers.back().get(), perClient);
    }
    test::processEventsUntil([&] { return done == clients; }, std::chrono::hours(2));
    result.seconds = double(wall.nsecsElapsed()) / 1e9;
    g_posted += int(result.latencies.size());
    return result;
}

// korvena still works on the card once the last reply is in (its last invoices' amount refreshes):
// a floor measured meanwhile shares the card. Waits until no command has reached the card for
// 300 ms, up to 20 s.
void waitUntilCardIsQuiet()
{
    for (int look = 0; look < 60; ++look) {
        g_card->clearLog();
        test::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
        if (g_card->log().empty())
            return;
    }
}

// baseline: the baseline of the run's own pace measured beside it.
void reportCpu(benchmark::State &state, double cpuMs, const LoadResult &result, bool paced, double baseline)
{
    if (cpuMs < 0 || result.latencies.empty())
        return;
    const double perInvoice = cpuMs / double(result.latencies.size());
    state.counters["korvena_cpu_ms_per_invoice"] = perInvoice;
    if (baseline > 0) {
        state.counters["baseline_cpu_ms_per_invoice"] = baseline;
        state.counters["cpu_vs_baseline"] = perInvoice / baseline;
    }
    // The paced run against the unpaced baseline as well: what the card's pace itself costs.
    if (paced && g_baselineCpuMs > 0)
        state.counters["cpu_vs_unpaced_baseline"] = perInvoice / g_baselineCpuMs;
}

void report(benchmark::State &state, const LoadResult &result)
{
    state.SetIterationTime(result.seconds);
    state.counters["p50_ms"] = percentile(result.latencies, 0.50);
    state.counters["p99_ms"] = percentile(result.latencies, 0.99);
    state.counters["invoices_per_s"] = double(result.latencies.size()) / result.seconds;
    state.counters["failures"] = result.failures;
    if (g_floorMs > 0) {
        const double perSecond = double(result.latencies.size()) / result.seconds;
        state.counters["card_busy_share"] = perSecond * g_floorMs / 1000.0;
        state.counters["p50_minus_floor_ms"] = percentile(result.latencies, 0.50) - g_floorMs;
    }
    if (g_checkedFloorMs > 0) {
        const double perSecond = double(result.latencies.size()) / result.seconds;
        state.counters["card_busy_share_vs_checked_floor"] = perSecond * g_checkedFloorMs / 1000.0;
    }
    if (result.failures)
        state.SkipWithError(("failed requests, first: " + result.firstFailure.toStdString()).c_str());
}

void load(benchmark::State &state, int clients, int perClient, bool paced, Options options)
{
    std::string failure;
    if (!startKorvena(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    setCardPace(paced, options);
    const int baselineRounds = paced ? pacedBaselineRoundsBesideRun : baselineRoundsBesideRun;
    for (auto _ : state) {
        const double baselineBefore = measureBaseline(baselineRounds, failure);
        const double floorBefore = floorMs(paced ? 20 : 30);
        const double checkedFloorBefore = floorMs(paced ? 20 : 30, true);
        const double cpuBefore = processCpuMs(g_korvena->processId());
        g_card->clearLog();
        const LoadResult result = runLoad(g_korvena->port(), clients, perClient);
        const std::size_t commands = g_card->log().size();
        waitUntilCardIsQuiet();
        const double cpuAfter = processCpuMs(g_korvena->processId());
        g_floorMs = (floorBefore + floorMs(paced ? 20 : 30)) / 2;
        g_checkedFloorMs = (checkedFloorBefore + floorMs(paced ? 20 : 30, true)) / 2;
        const double baselineAfter = measureBaseline(baselineRounds, failure);
        report(state, result);
        const double baseline = baselineBefore < 0 || baselineAfter < 0 ? -1 : (baselineBefore + baselineAfter) / 2;
        reportCpu(state, cpuBefore < 0 || cpuAfter < 0 ? -1 : cpuAfter - cpuBefore, result, paced, baseline);
        state.counters["floor_ms"] = g_floorMs;
        state.counters["checked_floor_ms"] = g_checkedFloorMs;
        // Six for each invoice: anything more shares the card with the sales.
        if (!result.latencies.empty())
            state.counters["card_commands_per_invoice"] = double(commands) / double(result.latencies.size());
    }
    setCardPace(false, options);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}

// The same work as one invoice of korvena's, straight through the libraries; sets the baseline
// of the CPU figures at the card's pace or unpaced.
void baseline(benchmark::State &state, int rounds, bool paced, Options options)
{
    std::string failure;
    if (!startKorvena(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    setCardPace(paced, options);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double measured = measureBaseline(rounds, failure);
        if (measured < 0) {
            setCardPace(false, options);
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!paced)
            g_baselineCpuMs = measured;
        state.counters["baseline_cpu_ms_per_invoice"] = measured;
    }
    setCardPace(false, options);
}

// The floor at the card's pace alone.
void pacedFloor(benchmark::State &state, Options options)
{
    setCardPace(true, options);
    for (auto _ : state) {
        if (!rawInvoice()) {
            state.SkipWithError("raw invoice exchange failed");
            break;
        }
    }
    setCardPace(false, options);
}

// kB from a "VmHWM:   1234 kB" line of /proc/<pid>/status.
double statusKilobytes(qint64 pid, const QByteArray &key)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// Fills up to the total with 16 clients, then reads korvena's peak and current memory.
void peakMemory(benchmark::State &state, int total)
{
    std::string failure;
    if (!startKorvena(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        const int clients = 16;
        const int perClient = std::max(0, (total - g_posted + clients - 1) / clients);
        const LoadResult result = runLoad(g_korvena->port(), clients, perClient);
        report(state, result);
        state.counters["invoices_total"] = g_posted;
        state.counters["VmHWM_MiB"] = statusKilobytes(g_korvena->processId(), "VmHWM") / 1024;
        state.counters["VmRSS_MiB"] = statusKilobytes(g_korvena->processId(), "VmRSS") / 1024;
    }
}

// N invoices from 16 clients in rounds, korvena's memory read after each round.
void soak(benchmark::State &state, int total)
{
    std::string failure;
    if (!startKorvena(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const qint64 pid = g_korvena->processId();
    for (auto _ : state) {
        const int clients = 16;
        const int round = 10'000;
        LoadResult all;
        std::vector<double> rss;
        for (int done = 0; done < total && g_korvena->isRunning(); done += round) {
            const int perClient = (std::min(round, total - done) + clients - 1) / clients;
            LoadResult result = runLoad(g_korvena->port(), clients, perClient);
            all.latencies.insert(all.latencies.end(), result.latencies.begin(), result.latencies.end());
            all.seconds += result.seconds;
            if (result.failures && !all.failures)
                all.firstFailure = result.firstFailure;
            all.failures += result.failures;
            rss.push_back(statusKilobytes(pid, "VmRSS") / 1024);
            std::fprintf(stderr, "soak: %zu invoices, %d failed, VmRSS %.1f MiB, %.1f invoices/s\n",
                         all.latencies.size(), all.failures, rss.back(),
                         double(result.latencies.size()) / result.seconds);
        }
        const bool alive = g_korvena->isRunning();
        report(state, all);
        state.counters["invoices"] = double(all.latencies.size());
        state.counters["alive"] = alive ? 1 : 0;
        state.counters["VmRSS_first_round_MiB"] = rss.empty() ? 0 : rss.front();
        state.counters["VmRSS_last_round_MiB"] = rss.empty() ? 0 : rss.back();
        state.counters["VmHWM_MiB"] = statusKilobytes(pid, "VmHWM") / 1024;
        if (!alive)
            state.SkipWithError("korvena is gone");
    }
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(u"--clients="_s)) {
            options.clients.clear();
            for (const QString &count : arg.mid(10).split(u','))
                options.clients.push_back(std::max(1, count.toInt()));
        } else if (arg.startsWith(u"--invoices="_s)) {
            options.invoices = std::max(1, arg.mid(11).toInt());
        } else if (arg.startsWith(u"--total="_s)) {
            options.total = std::max(0, arg.mid(8).toInt());
        } else if (arg.startsWith(u"--soak="_s)) {
            options.soak = std::max(0, arg.mid(7).toInt());
        } else if (arg.startsWith(u"--paced-invoices="_s)) {
            options.pacedInvoices = std::max(0, arg.mid(17).toInt());
        } else if (arg.startsWith(u"--pace="_s)) {
            const QStringList pace = arg.mid(7).split(u',');
            options.answerMs = std::max(0.0, pace.value(0).toDouble());
            options.signatureMs = std::max(0.0, pace.value(1).toDouble());
        }
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing the run starts reaches past loopback.
    korvena::test::prepareTestProcess();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const Options options = parseOptions(argc, argv);
    if (qEnvironmentVariableIsEmpty("KORVENA_BINARY_DIR"))
        qputenv("KORVENA_BINARY_DIR", KORVENA_BINARY_DIR_DEFAULT);

    korvena::testing::PcscHarness harness;
    harness.startWithRetries();
    g_reader = harness.readerName();
    g_socket = harness.socketPath().string();
    g_card = &harness.card();
    g_pkiDir = korvena::testing::PcscHarness::testPkiDir();
    // Room for every invoice of the run under the card's amount limit.
    harness.card().set("limit", "100000000000000");

    benchmark::RegisterBenchmark("card/raw_select_verify_sign/one_connection", rawOneConnection)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("card/raw_select_verify_sign/exchange_each", rawPerExchange)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("card/raw_invoice_floor/exchange_each", rawInvoiceFloor)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("baseline/invoice_through_the_libraries/rounds:100", baseline, 100, false, options)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const int clients : options.clients) {
        benchmark::RegisterBenchmark(("korvena/post_invoices/clients:" + std::to_string(clients) + "/each:"
                                      + std::to_string(options.invoices))
                                         .c_str(),
                                     load, clients, options.invoices, false, options)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (options.pacedInvoices > 0) {
        char pace[64];
        std::snprintf(pace, sizeof pace, "paced:%gms_%gms", options.answerMs, options.signatureMs);
        benchmark::RegisterBenchmark(("card/raw_invoice_floor/exchange_each/" + std::string(pace)).c_str(), pacedFloor,
                                     options)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("baseline/invoice_through_the_libraries/" + std::string(pace) + "/rounds:40").c_str(),
                                     baseline, 40, true, options)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (const int clients : options.clients) {
            benchmark::RegisterBenchmark(("korvena/post_invoices/" + std::string(pace) + "/clients:"
                                          + std::to_string(clients) + "/each:" + std::to_string(options.pacedInvoices))
                                             .c_str(),
                                         load, clients, options.pacedInvoices, true, options)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark(("korvena/peak_memory/total:" + std::to_string(options.total)).c_str(), peakMemory,
                                 options.total)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (options.soak > 0) {
        benchmark::RegisterBenchmark(("korvena/soak/clients:16/total:" + std::to_string(options.soak)).c_str(), soak,
                                     options.soak)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_baseline.reset();
    if (g_korvena)
        g_korvena->stop();
    return 0;
}
