// The plug-in's HTTP framing on large answers, read the way the client reads them: pieces of
// 4095 bytes, with "is the answer whole?" asked after each. "incremental" is the client's way (one
// framing per answer); "fresh" asks anew each time, as a stateless framing does.
//
//   build/bench/bench_pavise_framing [benchmark flags]
#include "plugin/http_framing.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t readPiece = 4095;

std::string answer(std::size_t bodySize, bool chunked)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    if (!chunked)
        return head + "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'x');
    std::string text = head + "Transfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t chunk = 16 * 1024;
    for (std::size_t sent = 0; sent < bodySize; sent += chunk) {
        const std::size_t size = std::min(chunk, bodySize - sent);
        char line[32];
        std::snprintf(line, sizeof line, "%zx\r\n", size);
        text += line + std::string(size, 'x') + "\r\n";
    }
    return text + "0\r\n\r\n";
}

template<bool Incremental>
void framing(benchmark::State &state)
{
    const std::string whole = answer(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
    for (auto _ : state) {
        std::string read;
        read.reserve(whole.size());
        pavise::HttpFraming incremental(false);
        bool complete = false;
        for (std::size_t at = 0; at < whole.size() && !complete; at += readPiece) {
            read.append(whole, at, readPiece);
            complete = Incremental ? incremental.isComplete(read) : pavise::HttpFraming::isComplete(read, false);
        }
        if (!complete)
            state.SkipWithError("answer not complete");
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * whole.size()));
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"MiB", "chunked"})->Unit(benchmark::kMillisecond);
    for (const int chunked : {0, 1})
        for (const int mib : {8, 32})
            b->Args({mib, chunked});
}

BENCHMARK(framing<true>)->Name("framing/incremental")->Apply(sizes);
BENCHMARK(framing<false>)->Name("framing/fresh")->Apply(sizes)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
