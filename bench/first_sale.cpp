// The first sale after a start of the real korvena program over a card folder with N stored
// invoices in "response" and N audit packages waiting in "outbox", the back end up (the back-end
// test server on loopback at the card certificate's endpoint, an Ethernet link of a veth pair in
// this process's own network namespace), so that the start's outbox synchronisation drains the
// outbox while the sales come. Each run: korvena started, the card read (status answers), the PIN
// entered; then at once one sale and S more one after another from one point of sale. Reported: the
// first sale's time, p50 and p99 of the next S, the PIN entry's time, and the packages still
// waiting after the last sale (the drain still under way). Before them, in the same run, the till's
// usual sale: S sales one after another with nothing waiting (p50, p99), the mark the first sale
// after a start is held to.
//
// cold: the card folder's checkpoint removed before the start, so the start reads every stored
// invoice once (files put there by hand, or a start after an upgrade); warm: what the previous
// start settled is vouched for.
//
//   build/bench/bench_first_sale [--counts=20000,100000] [--sales=200] [--perf=DIR] [--diagnostics]
//                                [benchmark flags]
//
// --perf=DIR records korvena from the PIN entry to the last sale's reply with perf (cpu-clock,
// call graphs) into DIR/<run>.data; --diagnostics keeps korvena's diagnostic log on (its end is
// shown with a failure). Needs root (the isolated pcscd, a network namespace of its own).
#include "percentile.h"
#include "support/test_process.h"
#include "support/await_task.h"
#include "support/backend_server.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "test_pki.h"
#include "utils/json_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace korvena;
using bench::percentile;
using namespace Qt::StringLiterals;

namespace {

struct Options
{
    std::vector<int> counts{20'000, 100'000};
    int sales = 200;
    QString perfDir;
};

constexpr auto cardTimeout = std::chrono::seconds(120);
const QString link = u"kvfs0"_s;

const QByteArray invoiceBody = R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Bench",)"
                               R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02}],)"
                               R"("payment":[{"amount":110.02,"paymentType":"Cash"}]})";

std::string g_socket;
std::unique_ptr<test::SntpResponder> g_time;
std::unique_ptr<test::BackendServer> g_backend;
std::unique_ptr<test::KorvenaProgram> g_korvena;
QString g_cardFolder;
QByteArray g_storedInvoice;
Json g_package;
std::string g_invoiceNumber;
int g_stored = 0;  // copies in "response" so far
int g_sequence = 0; // request ids of the run
bool g_diagnostics = false;

bool run(const QStringList &command)
{
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}

bool linkUp()
{
    return run({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, link + u"p"_s})
           && run({u"ip"_s, u"addr"_s, u"add"_s, u"10.252.0.1/30"_s, u"dev"_s, link})
           && run({u"ip"_s, u"addr"_s, u"add"_s, u"10.252.0.2/30"_s, u"dev"_s, link + u"p"_s})
           && run({u"ip"_s, u"link"_s, u"set"_s, link + u"p"_s, u"up"_s})
           && run({u"ip"_s, u"link"_s, u"set"_s, link, u"up"_s});
}

void pause(std::chrono::milliseconds time)
{
    test::processEventsUntil([] { return false; }, time);
}

struct Sale
{
    double ms = 0;
    int status = 0;
    QByteArray body;
};

// One sale from a point of sale that keeps its connection.
Sale sell(QNetworkAccessManager &network, const QByteArray &requestId)
{
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/api/v3/invoices"_s.arg(g_korvena->port())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setRawHeader("Accept-Language", "en-US");
    request.setRawHeader("RequestId", requestId);
    request.setTransferTimeout(120'000);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = network.post(request, invoiceBody);
    test::processEventsUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(130));
    Sale sale;
    sale.ms = double(timer.nsecsElapsed()) / 1e6;
    sale.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    sale.body = reply->readAll();
    reply->deleteLater();
    return sale;
}

QByteArray nextRequestId()
{
    return "firstsale" + QByteArray::number(++g_sequence);
}

bool waitForStatus()
{
    return test::processEventsUntil(
        [] {
            if (test::httpRequest(g_korvena->port(), "GET", u"/api/v3/status"_s).status == 200)
                return true;
            pause(std::chrono::milliseconds(20));
            return false;
        },
        cardTimeout);
}

// The PIN answers "0100" once the card is read and its environment built.
bool enterPin(double &ms)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    test::processEventsUntil(
        [&] {
            timer.restart();
            answer = test::httpRequest(g_korvena->port(), "POST", u"/api/v3/pin"_s, R"({"pin":"1234"})").body;
            if (answer == R"("0100")")
                return true;
            pause(std::chrono::milliseconds(20));
            return false;
        },
        cardTimeout);
    ms = double(timer.nsecsElapsed()) / 1e6;
    return answer == R"("0100")";
}

qsizetype packagesWaiting()
{
    qsizetype count = 0;
    QDirIterator files(g_cardFolder + u"/outbox"_s, {u"*.json"_s}, QDir::Files);
    while (files.hasNext()) {
        files.next();
        ++count;
    }
    return count;
}

bool startKorvena(std::string &failure)
{
    if (!g_korvena->start() || !g_korvena->waitUntilAnswering() || !waitForStatus()) {
        failure = "korvena did not start or read the card";
        return false;
    }
    return true;
}

// korvena on an empty card folder signs one invoice, whose stored file and delivered package are
// the pattern of what is filled in.
bool prepare(std::string &failure)
{
    if (g_korvena)
        return !g_storedInvoice.isEmpty();
    g_time = std::make_unique<test::SntpResponder>();
    g_korvena = std::make_unique<test::KorvenaProgram>(test::KorvenaProgram::freePort());
    g_korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(g_socket));
    g_korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, g_time->server());
    g_korvena->setEnvironment(u"KORVENA_CA_FILE"_s,
                              QString::fromStdString(testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir()).caCert.string()));
    // The diagnostic log would measure the log, not the controller; on with --diagnostics.
    if (!g_diagnostics)
        g_korvena->unsetEnvironment(u"KORVENA_DIAGNOSTICS"_s);
    g_cardFolder = QDir::cleanPath(g_korvena->seedCardHome());
    if (g_cardFolder.isEmpty()) {
        failure = "seeding failed";
        return false;
    }
    double pinMs = 0;
    if (!startKorvena(failure))
        return false;
    if (!enterPin(pinMs)) {
        failure = "PIN not accepted";
        return false;
    }
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    // A sale before the start's time synchronisation has an answer is refused: asked again.
    Sale sale;
    test::processEventsUntil(
        [&] {
            sale = sell(network, "firstsalepattern");
            if (sale.status == 200 || !sale.body.contains("Time synchronization"))
                return true;
            pause(std::chrono::milliseconds(200));
            return false;
        },
        cardTimeout);
    const QString stored = g_cardFolder + u"/response/firstsalepattern.json"_s;
    if (sale.status != 200 || !test::processEventsUntil([&] { return QFile::exists(stored); }, cardTimeout)) {
        failure = "the pattern invoice failed: " + sale.body.toStdString() + g_korvena->logTail();
        return false;
    }
    g_invoiceNumber = parseJson(sale.body.toStdString()).at("invoiceNumber").get<std::string>();
    const QString delivered = g_cardFolder + u"/trash/"_s + QString::fromStdString(g_invoiceNumber) + u".json"_s;
    if (!test::processEventsUntil([&] { return QFile::exists(delivered); }, cardTimeout)) {
        failure = "the pattern invoice's package was not delivered";
        return false;
    }
    QFile storedFile(stored);
    QFile packageFile(delivered);
    if (!storedFile.open(QIODevice::ReadOnly) || !packageFile.open(QIODevice::ReadOnly)) {
        failure = "the pattern's files do not read";
        return false;
    }
    g_storedInvoice = storedFile.readAll();
    g_package = parseJson(packageFile.readAll().toStdString());
    return true;
}

void writeFile(const QString &path, const QByteArray &text, std::time_t modified)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    file.close();
    if (modified) {
        const utimbuf times{modified, modified};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
}

// Copies of the pattern invoice up to count in "response", older than every sale of the run; the
// outbox filled up to count packages, each under a number of its own.
void fill(int count)
{
    const std::time_t base = std::time(nullptr) - 10 * 86'400;
    for (int i = g_stored; i < count; ++i)
        writeFile(g_cardFolder + u"/response/"_s + u"stored-%1.json"_s.arg(i, 6, 10, QChar(u'0')), g_storedInvoice,
                  base + i);
    g_stored = std::max(g_stored, count);
    for (int i = 0; i < count; ++i) {
        const std::string number = g_invoiceNumber + "W" + std::to_string(i);
        const QString path = g_cardFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s;
        if (QFile::exists(path))
            continue;
        Json package = g_package;
        package["invoiceNumber"] = number;
        writeFile(path, QByteArray::fromStdString(writeJson(package)), 0);
    }
    ::sync();
}

// perf recording korvena until stopped; none without a folder.
class Profile
{
public:
    Profile(const QString &folder, const QString &name)
    {
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        m_perf.start(u"perf"_s, {u"record"_s, u"-e"_s, u"cpu-clock"_s, u"-F"_s, u"2000"_s, u"-g"_s, u"-p"_s,
                                 QString::number(g_korvena->processId()), u"-o"_s, folder + u"/"_s + name + u".data"_s});
        m_perf.waitForStarted();
        pause(std::chrono::milliseconds(300));
    }
    ~Profile() { stop(); }
    void stop()
    {
        if (m_perf.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_perf.processId()), SIGINT);
        m_perf.waitForFinished(30000);
    }

private:
    QProcess m_perf;
};

// S sales one after another; their latencies.
std::vector<double> sales(QNetworkAccessManager &network, int count, std::string &failure)
{
    std::vector<double> latencies;
    for (int i = 0; i < count; ++i) {
        const Sale sale = sell(network, nextRequestId());
        if (sale.status != 200) {
            failure = "a sale failed: " + std::to_string(sale.status) + " " + sale.body.toStdString();
            break;
        }
        latencies.push_back(sale.ms);
    }
    return latencies;
}

// The till's usual sale: started, PIN entered, nothing waiting, the start's work long done.
void usualSale(benchmark::State &state, Options options)
{
    std::string failure;
    if (!prepare(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        // What the pattern's hand-off left on the card is done.
        pause(std::chrono::seconds(2));
        const std::vector<double> latencies = sales(network, options.sales, failure);
        if (!failure.empty())
            break;
        state.SetIterationTime(std::accumulate(latencies.begin(), latencies.end(), 0.0) / 1000);
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["max_ms"] = percentile(latencies, 1.0);
    }
    g_korvena->stop();
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
}

void firstSale(benchmark::State &state, int count, bool cold, Options options)
{
    std::string failure;
    if (!prepare(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    g_korvena->stop();
    for (auto _ : state) {
        fill(count);
        if (cold)
            QFile::remove(g_cardFolder + u"/stored_invoices.checkpoint"_s);
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        if (!startKorvena(failure))
            break;
        const qsizetype waitingAtStart = packagesWaiting();
        double pinMs = 0;
        Profile profile(options.perfDir,
                        QString::fromStdString((cold ? "cold-" : "warm-") + std::to_string(count)));
        if (!enterPin(pinMs)) {
            failure = "PIN not accepted";
            break;
        }
        const Sale first = sell(network, nextRequestId());
        if (first.status != 200) {
            failure = "the first sale failed: " + std::to_string(first.status) + " " + first.body.toStdString();
            break;
        }
        const std::vector<double> next = sales(network, options.sales, failure);
        profile.stop();
        if (!failure.empty())
            break;
        state.SetIterationTime(first.ms / 1000);
        state.counters["first_sale_ms"] = first.ms;
        state.counters["next_p50_ms"] = percentile(next, 0.50);
        state.counters["next_p99_ms"] = percentile(next, 0.99);
        state.counters["next_max_ms"] = percentile(next, 1.0);
        state.counters["pin_ms"] = pinMs;
        state.counters["waiting_at_start"] = double(waitingAtStart);
        state.counters["waiting_after_sales"] = double(packagesWaiting());
        g_korvena->stop();
    }
    if (g_korvena->isRunning())
        g_korvena->stop();
    if (!failure.empty())
        state.SkipWithError((failure + g_korvena->logTail()).c_str());
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(u"--counts="_s)) {
            options.counts.clear();
            for (const QString &count : arg.mid(9).split(u','))
                options.counts.push_back(std::max(1, count.toInt()));
        } else if (arg.startsWith(u"--sales="_s)) {
            options.sales = std::max(1, arg.mid(8).toInt());
        } else if (arg == u"--diagnostics"_s) {
            g_diagnostics = true;
        } else if (arg.startsWith(u"--perf="_s)) {
            options.perfDir = QDir(arg.mid(7)).absolutePath();
        }
    }
    std::sort(options.counts.begin(), options.counts.end());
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
    if (!linkUp()) {
        std::fprintf(stderr, "no veth pair in a network namespace of this process's own (needs root)\n");
        return 1;
    }
    korvena::testing::PcscHarness harness;
    harness.startWithRetries();
    g_socket = harness.socketPath().string();
    // Room for every invoice of the run under the card's amount limit.
    harness.card().set("limit", "100000000000000");
    g_backend = std::make_unique<test::BackendServer>(test::BackendServer::Options{.port = 8443});

    benchmark::RegisterBenchmark(("korvena/usual_sale/sales:" + std::to_string(options.sales)).c_str(), usualSale,
                                 options)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const int count : options.counts) {
        for (const bool cold : {true, false}) {
            benchmark::RegisterBenchmark(("korvena/first_sale_after_start/" + std::string(cold ? "cold" : "warm")
                                          + "/stored_and_waiting:" + std::to_string(count))
                                             .c_str(),
                                         firstSale, count, cold, options)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_korvena)
        g_korvena->stop();
    g_backend.reset();
    return 0;
}
