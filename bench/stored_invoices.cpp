// The stored-invoice lookups of the real korvena program with many invoices in "response": one
// invoice is signed by the virtual card, copied N times, and korvena started once over them (its
// first start reads them all once) and again. At that second start: the time from a card
// insertion to the PIN being accepted (insert_to_pin_ms, p50 of P insertions), then
// GET /api/v3/invoices/last and GET /api/v3/invoices/<id> (p50 of R requests each, the first one
// of a start apart, as it may build what later ones use), and the delay of a GET / sent at the
// same moment as each of them.
//
//   build/bench/bench_stored_invoices [--counts=10,10000,100000] [--requests=20] [--insertions=5]
//                                     [benchmark flags]
//
// KORVENA_BINARY_DIR may name another build's folder to measure its korvena. Needs root or user
// namespaces (the isolated pcscd), like the card tests.
#include "support/test_process.h"
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <utime.h>

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

struct Options
{
    std::vector<int> counts{1'000, 10'000, 100'000};
    int requests = 20;
    int insertions = 5;
};

constexpr auto cardTimeout = std::chrono::seconds(60);

const QByteArray invoiceBody = R"({"invoiceType":"Normal","transactionType":"Sale","cashier":"Bench",)"
                               R"("items":[{"name":"Cookies","labels":["A"],"quantity":2.0,"unitPrice":55.01,"totalAmount":110.02}],)"
                               R"("payment":[{"amount":110.02,"paymentType":"Cash"}]})";

std::string g_socket;
korvena::testing::PcscHarness *g_harness = nullptr;
std::unique_ptr<test::SntpResponder> g_time;
std::unique_ptr<test::KorvenaProgram> g_korvena;
QString g_cardFolder;
QByteArray g_stored; // one signed invoice as korvena stored it
int g_filled = 0;

QString storedName(int i)
{
    return u"bench-%1.json"_s.arg(i, 6, 10, QChar(u'0'));
}

bool waitForStatus()
{
    return test::processEventsUntil(
        [] {
            if (test::httpRequest(g_korvena->port(), "GET", u"/api/v3/status"_s).status == 200)
                return true;
            test::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
            return false;
        },
        cardTimeout);
}

// Starts korvena once, signs one invoice and keeps its stored file.
bool prepare(std::string &failure)
{
    if (g_korvena)
        return !g_stored.isEmpty();
    g_time = std::make_unique<test::SntpResponder>();
    g_korvena = std::make_unique<test::KorvenaProgram>();
    g_korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(g_socket));
    g_korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, g_time->server());
    // Its diagnostic log stays on: the port it bound is read from there.
    g_cardFolder = QDir::cleanPath(g_korvena->seedCardHome());
    if (g_cardFolder.isEmpty()) {
        failure = "seeding failed" + g_korvena->logTail();
        return false;
    }
    if (!g_korvena->start() || !g_korvena->waitUntilAnswering() || !waitForStatus()) {
        failure = "korvena did not start or read the card" + g_korvena->logTail();
        return false;
    }
    if (test::httpRequest(g_korvena->port(), "POST", u"/api/v3/pin"_s, R"({"pin":"1234"})").body != R"("0100")") {
        failure = "PIN not accepted";
        return false;
    }
    const test::HttpReply signed_ = test::httpRequest(
        g_korvena->port(), "POST", u"/api/v3/invoices"_s, invoiceBody,
        {{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}, {"RequestId", "bench-seed"}});
    const QString seed = g_cardFolder + u"/response/bench-seed.json"_s;
    if (signed_.status != 200
        || !test::processEventsUntil([&] { return QFile::exists(seed); }, cardTimeout)) {
        failure = "signing failed";
        return false;
    }
    QFile file(seed);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = "no stored invoice";
        return false;
    }
    g_stored = file.readAll();
    file.close();
    QFile::remove(seed);
    g_korvena->stop();
    return true;
}

// Copies of the signed invoice up to count files, one second apart, the last the newest.
void fill(int count)
{
    const std::time_t base = std::time(nullptr) - 10 * 86'400;
    for (int i = g_filled; i < count; ++i) {
        const QString path = g_cardFolder + u"/response/"_s + storedName(i);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(g_stored);
        file.close();
        const utimbuf times{base + i, base + i};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
    g_filled = std::max(g_filled, count);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Timing
{
    double lookupMs = 0;
    double rootMs = 0;
    bool ok = false;
};

// The lookup and a GET / sent right behind it, each on its own connection.
Timing timed(QNetworkAccessManager &network, const QString &path)
{
    const auto url = [](const QString &p) { return QUrl(u"http://127.0.0.1:%1%2"_s.arg(g_korvena->port()).arg(p)); };
    QElapsedTimer clock;
    clock.start();
    Timing timing;
    QNetworkReply *lookup = network.get(QNetworkRequest(url(path)));
    QNetworkReply *root = network.get(QNetworkRequest(url(u"/"_s)));
    QObject::connect(lookup, &QNetworkReply::finished, [&] { timing.lookupMs = double(clock.nsecsElapsed()) / 1e6; });
    QObject::connect(root, &QNetworkReply::finished, [&] { timing.rootMs = double(clock.nsecsElapsed()) / 1e6; });
    test::processEventsUntil([&] { return lookup->isFinished() && root->isFinished(); }, std::chrono::seconds(120));
    timing.ok = lookup->error() == QNetworkReply::NoError && root->error() == QNetworkReply::NoError
                && !lookup->readAll().isEmpty();
    lookup->deleteLater();
    root->deleteLater();
    return timing;
}

bool pinAccepted()
{
    return test::httpRequest(g_korvena->port(), "POST", u"/api/v3/pin"_s, R"({"pin":"1234"})").body == R"("0100")";
}

// Card out, card in: the time until the PIN is accepted on the card read again.
double insertToPinMs(bool &ok)
{
    g_harness->card().remove();
    ok = test::processEventsUntil(
        [] {
            if (test::httpRequest(g_korvena->port(), "GET", u"/api/v3/status"_s).status != 200)
                return true;
            test::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
            return false;
        },
        cardTimeout);
    QElapsedTimer clock;
    clock.start();
    g_harness->card().insert();
    ok = ok && test::processEventsUntil(
                   [] {
                       if (pinAccepted())
                           return true;
                       test::processEventsUntil([] { return false; }, std::chrono::milliseconds(5));
                       return false;
                   },
                   cardTimeout);
    return double(clock.nsecsElapsed()) / 1e6;
}

// The lines of the card folder's checkpoint: how many stored invoices a start has settled.
qsizetype checkpointLines()
{
    QFile file(g_cardFolder + u"/stored_invoices.checkpoint"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

void lookups(benchmark::State &state, int count, int requests, int insertions)
{
    std::string failure;
    if (!prepare(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        fill(count);
        // The first start over new files reads each once and settles them in the checkpoint.
        if (!g_korvena->start() || !g_korvena->waitUntilAnswering() || !waitForStatus()
            || !test::processEventsUntil([&] { return checkpointLines() >= count; }, std::chrono::minutes(10))) {
            state.SkipWithError("korvena did not settle the stored invoices");
            return;
        }
        g_korvena->stop();
        if (!g_korvena->start() || !g_korvena->waitUntilAnswering() || !waitForStatus()) {
            state.SkipWithError("korvena did not start");
            return;
        }
        std::vector<double> pinReady;
        for (int i = 0; i < insertions; ++i) {
            bool ok = false;
            pinReady.push_back(insertToPinMs(ok));
            if (!ok) {
                state.SkipWithError("the PIN was not accepted after an insertion");
                g_korvena->stop();
                return;
            }
        }
        state.counters["insert_to_pin_p50_ms"] = percentile(pinReady, 0.5);
        state.counters["insert_to_pin_max_ms"] = percentile(pinReady, 1.0);
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        const QString byId = u"/api/v3/invoices/"_s + storedName(count / 2).chopped(5).toUpper();
        struct Series { QString path; std::vector<double> lookup, root; double firstLookup = 0, firstRoot = 0; };
        std::vector<Series> series{{u"/api/v3/invoices/last"_s, {}, {}}, {byId, {}, {}}};
        double total = 0;
        for (Series &s : series) {
            for (int i = 0; i <= requests; ++i) {
                const Timing timing = timed(network, s.path);
                if (!timing.ok) {
                    state.SkipWithError(("lookup failed: " + s.path.toStdString()).c_str());
                    g_korvena->stop();
                    return;
                }
                total += timing.lookupMs;
                if (i == 0) {
                    s.firstLookup = timing.lookupMs;
                    s.firstRoot = timing.rootMs;
                } else {
                    s.lookup.push_back(timing.lookupMs);
                    s.root.push_back(timing.rootMs);
                }
            }
        }
        state.SetIterationTime(total / 1000);
        const char *names[] = {"last", "by_id"};
        for (std::size_t k = 0; k < series.size(); ++k) {
            const std::string name = names[k];
            state.counters[name + "_first_ms"] = series[k].firstLookup;
            state.counters[name + "_p50_ms"] = percentile(series[k].lookup, 0.5);
            state.counters[name + "_root_first_ms"] = series[k].firstRoot;
            state.counters[name + "_root_p50_ms"] = percentile(series[k].root, 0.5);
        }
        g_korvena->stop();
    }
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
        } else if (arg.startsWith(u"--requests="_s)) {
            options.requests = std::max(1, arg.mid(11).toInt());
        } else if (arg.startsWith(u"--insertions="_s)) {
            options.insertions = std::max(1, arg.mid(13).toInt());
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

    korvena::testing::PcscHarness harness;
    harness.startWithRetries();
    g_socket = harness.socketPath().string();
    g_harness = &harness;

    for (const int count : options.counts) {
        benchmark::RegisterBenchmark(("korvena/stored_invoices/count:" + std::to_string(count)).c_str(), lookups, count,
                                     options.requests, options.insertions)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_korvena)
        g_korvena->stop();
    return 0;
}
