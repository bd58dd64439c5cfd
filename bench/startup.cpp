// Start-up of the real korvena program, with its window and headless, in the same run: the time
// from the start of the process to its first drawn frame (window) or to its local API answering
// (both), and its resident memory once it has settled with the window open or without one.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" env QT_QPA_PLATFORM=xcb build/bench/bench_startup
//
// KORVENA_BINARY_DIR names the build folder (default: the folder above this program).
#include "support/test_process.h"
#include "support/await_task.h"
#include "support/korvena_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

double residentMegabytes(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void startup(benchmark::State &state, bool withWindow)
{
    if (withWindow && qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    double memory = 0;
    double answering = 0;
    for (auto _ : state) {
        test::KorvenaProgram korvena;
        if (withWindow) {
            korvena.setEnvironment(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
            korvena.setEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        }
        QElapsedTimer clock;
        clock.start();
        if (!korvena.start()) {
            state.SkipWithError("korvena did not start");
            return;
        }
        const QString marker = withWindow ? u"First frame drawn"_s : u"Service running on localhost"_s;
        if (!korvena.waitForDiagnostic(marker, std::chrono::seconds(30))) {
            state.SkipWithError("no first frame / no service");
            return;
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        korvena.waitUntilAnswering();
        answering += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        test::processEventsUntil([] { return false; }, std::chrono::seconds(2));
        memory += residentMegabytes(korvena.processId());
        korvena.stop();
    }
    state.counters["rss_MB"] = memory / static_cast<double>(state.iterations());
    state.counters["api_answering_ms"] = answering / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK_CAPTURE(startup, headless, false)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, window_first_frame, true)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Nothing the run starts reaches past loopback.
    korvena::test::prepareTestProcess();
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("KORVENA_BINARY_DIR"))
        qputenv("KORVENA_BINARY_DIR", QDir(QCoreApplication::applicationDirPath() + u"/.."_s).absolutePath().toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
