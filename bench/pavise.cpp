// One plain HTTPS request and one token fetch over mutual TLS with the virtual card, on loopback,
// through korvena's host and the loaded plug-in.
#include "support/test_process.h"
#include "pavise/pavise_fixture.h"

#include "support/pcsc_harness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace korvena;
using namespace korvena::test;

namespace {

// Both point at locals of main, since a benchmark function is handed nothing but its state. They
// are set before the benchmarks run and must not be used once main returns.
BackendServer *server = nullptr;
PaviseChannel *channel = nullptr;

void plainRequest(benchmark::State &state)
{
    const std::string url = server->url("/api/v3/status");
    for (auto _ : state) {
        const MethodResponse response = channel->call("httpRequest", map({{"url", host::CodecValue(url)}}));
        // SkipWithError marks the run as failed but does not leave a range-for loop: the remaining
        // iterations still call the plug-in.
        if (!response.isSuccess())
            state.SkipWithError(response.message.toStdString().c_str());
    }
}

void tokenFetch(benchmark::State &state)
{
    const std::string url = server->url("/api/v3/sdc/token");
    for (auto _ : state) {
        // The PIN goes with each call, as nothing in this program verifies it beforehand.
        const MethodResponse response
            = channel->call("fetchToken", map({{"url", host::CodecValue(url)}, {"pin", "1234"}}));
        if (!response.isSuccess())
            state.SkipWithError(response.message.toStdString().c_str());
    }
}

} // namespace

// Five repetitions are reported as mean, median and spread only, without a row for each.
BENCHMARK(plainRequest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(tokenFetch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    // Nothing the run starts reaches past loopback.
    korvena::test::prepareTestProcess();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Declaration order matters: locals are destroyed in reverse, so the plug-in's channel goes
    // first, then the back end, and the harness last.
    korvena::testing::PcscHarness harness;
    harness.start();
    BackendServer backend;
    PaviseChannel plugin({.debugOutput = false});
    server = &backend;
    channel = &plugin;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
