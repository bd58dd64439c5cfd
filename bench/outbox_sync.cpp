// One outbox synchronisation delivering 1 000 queued packages to the back-end test server over the
// plug-in's HTTPS, packages per second; beside it, in the same run, one bare HTTPS request of the
// plug-in to the same server. The card (virtual, behind an isolated pcscd) is read and its PIN
// verified in-process, as PIN entry does; the token comes over mutual TLS with it.
//
// turnedAway: --waiting packages (default 20 000) wait while the back end answers every audit 503
// with a 50 kB page (or, with --backend-down, while nothing listens at its address, so that each
// attempt fails at once and a large outbox is gone through in minutes); two synchronisations run.
// Reported: the peak resident size during each (from a reset of the process's peak), the
// error-log bytes each wrote per waiting package, and the packages tried per second.
//
//   build/bench/bench_outbox_sync [--packages=1000] [--waiting=20000] [--backend-down] [benchmark flags]
//
// Needs root (the isolated pcscd and a network namespace of its own, whose loopback serves the
// card certificate's endpoint, https://localhost:8443).
#include "support/test_process.h"
#include "card/card_fixture.h"
#include "fiscal/fiscal_fixture.h"
#include "services/card/card_reader_service.h"
#include "services/card/secure_element_service.h"
#include "services/store/card_folder.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/secure_storage_service.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/taxcore/taxcore_service.h"
#include "support/await_task.h"
#include "support/backend_server.h"
#include "support/memory_protected_store.h"
#include "support/pcsc_harness.h"
#include "support/temporary_home.h"
#include "utils/platform_http_client.h"
#include "test_pki.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace korvena;
using namespace std::chrono_literals;

namespace {

int g_packages = 1000;
int g_waiting = 20000;
bool g_backendDown = false;
std::unique_ptr<test::BackendServer> *g_backendOwner = nullptr;
QString g_folder;
test::BackendServer *g_backend = nullptr;

void queuePackages(const RsaPublicKey &key)
{
    for (int i = 0; i < g_packages; ++i) {
        const std::string number = "KVTS0001-KVTS0001-" + std::to_string(100000 + i);
        const AuditPackage package = AuditPackage::generateFrom(test::FiscalTest::sampleInvoice(number), key);
        CardFolder::writeDataFile(g_folder, DataType::outbox, number, package.toJson());
    }
}

void delivery(benchmark::State &state)
{
    EnvService &env = *serviceLocator().get<EnvService>();
    OutboxSyncService &sync = *serviceLocator().get<OutboxSyncService>();
    for (auto _ : state) {
        state.PauseTiming();
        queuePackages(env.currentEnv().taxCorePublicKey);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        test::awaitTask(sync.syncNow(), 600s);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        const int left = test::awaitTask(env.getOutboxCount());
        if (left != 0 || sync.lastSyncSuccessCount() != g_packages)
            state.SkipWithError("not every package was delivered");
        QDir(g_folder + QStringLiteral("/trash")).removeRecursively();
        QDir().mkpath(g_folder + QStringLiteral("/trash"));
        state.ResumeTiming();
    }
    state.counters["packages"] = g_packages;
    state.counters["packages/s"] = benchmark::Counter(g_packages * state.iterations(), benchmark::Counter::kIsRate);
}

// What the process holds now and at most since the last reset, in KiB.
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

qint64 errorLogBytes()
{
    qint64 total = 0;
    const QString folder = QDir::homePath() + QStringLiteral("/Documents/logs/errors");
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

// The same package under many numbers, written without syncing each: only its number matters to
// a back end that turns every one away.
void queueWaiting(const RsaPublicKey &key)
{
    const std::string first = "KVTS0001-KVTS0001-900000";
    const QByteArray text = QByteArray::fromStdString(
        writeJson(AuditPackage::generateFrom(test::FiscalTest::sampleInvoice(first), key).toJson()));
    for (int i = 0; i < g_waiting; ++i) {
        const std::string number = "KVTS0001-KVTS0001-" + std::to_string(900000 + i);
        QFile file(g_folder + QStringLiteral("/outbox/") + QString::fromStdString(number) + QStringLiteral(".json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(text).replace(QByteArray::fromStdString(first), QByteArray::fromStdString(number)));
    }
}

void turnedAway(benchmark::State &state)
{
    EnvService &env = *serviceLocator().get<EnvService>();
    OutboxSyncService &sync = *serviceLocator().get<OutboxSyncService>();
    queueWaiting(env.currentEnv().taxCorePublicKey);
    if (g_backendDown) {
        g_backendOwner->reset();
        g_backend = nullptr;
    } else {
        g_backend->force("audit", 503, std::string(50 * 1024, 'x'));
    }
    int run = 0;
    for (auto _ : state) {
        const qint64 residentBefore = statusKiB("VmRSS:");
        const qint64 logBefore = errorLogBytes();
        resetPeak();
        QElapsedTimer timer;
        timer.start();
        test::awaitTask(sync.syncNow(), 7200s);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        ++run;
        const std::string suffix = "_run" + std::to_string(run);
        state.counters["rss_before_mb" + suffix] = double(residentBefore) / 1024;
        state.counters["peak_rss_mb" + suffix] = double(statusKiB("VmHWM:")) / 1024;
        // What the allocator keeps of freed memory, given back: what is left is held.
        ::malloc_trim(0);
        state.counters["rss_after_trim_mb" + suffix] = double(statusKiB("VmRSS:")) / 1024;
        state.counters["errorlog_bytes_per_package" + suffix] = double(errorLogBytes() - logBefore) / g_waiting;
        state.counters["packages/s" + suffix] = g_waiting / (double(timer.nsecsElapsed()) / 1e9);
        if (sync.lastSyncFailureCount() != g_waiting)
            state.SkipWithError("not every package was tried");
    }
    if (g_backend)
        g_backend->clearForces();
    QDir(g_folder + QStringLiteral("/outbox")).removeRecursively();
    QDir().mkpath(g_folder + QStringLiteral("/outbox"));
    state.counters["waiting"] = g_waiting;
}

void bareRequest(benchmark::State &state)
{
    PlatformHttpClient &client = PlatformHttpClient::instance();
    for (auto _ : state) {
        std::string path = "/bare";
        const HttpResponse response = test::awaitTask(client.get(std::move(path)));
        if (response.statusCode != 404 && response.statusCode != 200)
            state.SkipWithError("no answer");
    }
}

} // namespace

BENCHMARK(delivery)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(bareRequest)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(turnedAway)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool waiting = std::strncmp(argv[i], "--waiting=", 10) == 0;
        const bool down = std::strcmp(argv[i], "--backend-down") == 0;
        if (waiting || down || std::strncmp(argv[i], "--packages=", 11) == 0) {
            if (down)
                g_backendDown = true;
            else
                (waiting ? g_waiting : g_packages) = std::atoi(argv[i] + (waiting ? 10 : 11));
            std::memmove(argv + i, argv + i + 1, sizeof(char *) * (argc - i));
            --argc;
            --i;
        }
    }
    // Loopback only, and port 8443 of our own.
    korvena::test::prepareTestProcess();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const testpki::Paths pki = testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir());
    qputenv("KORVENA_CA_FILE", QByteArray::fromStdString(pki.caCert.string()));
    qputenv("KORVENA_PAVISE_PATH", PAVISE_PATH);

    test::TemporaryHome home;
    korvena::testing::PcscHarness harness;
    harness.startWithRetries();
    auto backend = std::make_unique<test::BackendServer>(test::BackendServer::Options{.port = 8443});
    g_backend = backend.get();
    g_backendOwner = &backend;

    auto contents = std::make_shared<test::MemoryProtectedStore::Contents>();
    SecureStorage storage(test::MemoryProtectedStore::opener(contents));
    serviceLocator().registerFactory<SecureStorageService>(
        QStringLiteral("SecureStorageService"), [&storage] { return std::make_shared<SecureStorageService>(storage); });
    // The card is read below, not by the insertion's initialisation.
    test::CardOnlyInitializer::registerIt();
    setupServiceLocator();
    test::awaitTask(serviceLocator().get<CardReaderService>()->start(), 30s);
    SecureElementService &card = *serviceLocator().get<SecureElementService>();
    EnvService &env = *serviceLocator().get<EnvService>();
    const SecureElement element = test::awaitTask(card.readSecureElement(), 30s);
    (void)test::awaitTask(card.verifyPin(QStringLiteral("1234")), 30s);
    (void)test::awaitTask(env.initEnvironment(element.certData.host(), *element.certData.serialNumber));
    g_folder = QFileInfo(*env.findAppFile(ConfigFileType::env)).absolutePath();
    test::FiscalTest::seedEnvParameters(g_folder, *element.certData.serialNumber);
    test::FiscalTest::seedTaxRates(g_folder, *element.certData.serialNumber, test::FiscalTest::sampleRatesJson());
    const RsaPublicKey key = test::awaitTask(card.exportTaxCorePublicKey(), 30s);
    (void)test::awaitTask(env.configureOffline(key, *card.secureElement()), 30s);
    (void)env.findTaxConfig();
    const AuthToken token = test::awaitTask(
        card.fetchToken(QString::fromStdString(element.certData.apiEndpoint()), QStringLiteral("1234")), 30s);
    test::awaitTask(serviceLocator().get<TaxCoreService>()->setup(token, TaxCoreService::currentCard().value()));
    if (!env.isConfigured() || !serviceLocator().get<TaxCoreService>()->isConfigured()) {
        std::fprintf(stderr, "the card or the back-end client is not configured\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    test::awaitTask(serviceLocator().reset(serviceDisposalOrder()), 30s);
    return 0;
}
