// One APDU exchange through CardReaderService against the same exchange made with bare pcsc-lite
// calls (context, connect, transmit, disconnect, release), and one whole signing operation, all
// against the virtual card behind an isolated pcscd.
#include "support/test_process.h"
#include "models/apdu/apdu_commands.h"
#include "models/se/sign_invoice_request_builder.h"
#include "services/card/card_reader_service.h"
#include "services/card/secure_element_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/sale_sign_request.h"
#include "support/memory_protected_store.h"
#include "support/pcsc_harness.h"
#include "support/temporary_home.h"

#include <QCoreApplication>

#include "raw_pcsc_card.h"

#include <benchmark/benchmark.h>

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

// Prepares an emulated card, unlocks it through the services, and only then lets the benchmark
// library run three timed loops. The two exchange loops send the same command bytes, so the gap
// between their times is what the service layer adds to a bare exchange. The service loops find
// their objects through the service locator, while the bare loop depends on the reader name that
// main stores here before the benchmarks run. Reading the card and entering the PIN come before
// polling is stopped, and the measurements come after it.
std::string g_reader;

// The reference carries no ownership, so it may be used only between setupServiceLocator() and the
// reset at the end of main.
CardReaderService &cardReader()
{
    return *serviceLocator().get<CardReaderService>();
}

SecureElementService &secureElement()
{
    return *serviceLocator().get<SecureElementService>();
}

SignInvoiceRequest saleRequest()
{
    return test::saleSignRequest(1.2, 0.2, 1, 1);
}

void sendCommand(benchmark::State &state)
{
    // The command is built once outside the loop, so its construction is not part of the measured
    // time.
    const Bytes version = ApduCommands::seVersion();
    for (auto _ : state) {
        const ApduResponse answer = test::awaitTask(cardReader().sendCommand(version));
        if (!answer.isSuccess())
            state.SkipWithError("VERSION failed");
    }
}

void rawPcscExchange(benchmark::State &state)
{
    const Bytes version = ApduCommands::seVersion();
    for (auto _ : state) {
        const Bytes answer = bench::RawPcscCard::exchange(g_reader, version);
        // The bare exchange yields plain bytes rather than an ApduResponse, so success is judged
        // by the reply's length alone.
        if (answer.size() != 14)
            state.SkipWithError("raw VERSION failed");
    }
}

void signInvoice(benchmark::State &state)
{
    // The same request is signed in each iteration; building it stays outside the measured time.
    const SignInvoiceRequest request = saleRequest();
    for (auto _ : state) {
        const SignInvoiceResult result = test::awaitTask(secureElement().signInvoice(request));
        benchmark::DoNotOptimize(result.totalCounter);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing the run starts reaches past loopback.
    korvena::test::prepareTestProcess();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    test::TemporaryHome home;
    korvena::testing::PcscHarness harness;
    harness.startWithRetries();
    g_reader = harness.readerName();
    // Raises the card's amount limit, since the signing loop adds one more sale to the card with
    // each iteration.
    harness.card().set("limit", "100000000000000");

    auto contents = std::make_shared<test::MemoryProtectedStore::Contents>();
    SecureStorage storage{test::MemoryProtectedStore::opener(contents)};
    // The factory captures storage by reference, so storage has to outlive the locator's use of
    // it. The reset at the end of main runs while storage is still in scope.
    serviceLocator().registerFactory<SecureStorageService>(
        u"SecureStorageService"_s, [&storage] { return std::make_shared<SecureStorageService>(storage); });
    setupServiceLocator();
    test::awaitTask(cardReader().start(), std::chrono::seconds(20));
    test::awaitTask(secureElement().readSecureElement(), std::chrono::seconds(20));
    if (test::awaitTask(secureElement().verifyPin(u"1234"_s)) != ResponseCode::pinOK)
        return 1;
    // The poll would connect beside the measured exchanges; stop it for a clean comparison.
    cardReader().platform()->stop();
    // stop() resets the card in the background; let that finish before measuring.
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(1000));

    benchmark::RegisterBenchmark("sendCommand_VERSION", sendCommand)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("rawPcsc_VERSION", rawPcscExchange)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("signInvoice_select_verify_sign", signInvoice)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Disposes of the services while the application object, the harness and the storage, all
    // locals of main, still exist.
    test::awaitTask(serviceLocator().reset(serviceDisposalOrder()), std::chrono::seconds(20));
    return 0;
}
