// korvena's memory while many clients send large bodies at once: the real program (no card
// needed), 40 clients each posting a body of 15 MiB (under the 16 MiB request limit) over its own
// connection, all at the same time. Reports korvena's peak resident size (VmHWM) before and after,
// and how the requests were answered.
//
//   build/bench/bench_large_bodies [--clients=40] [--mib=15] [benchmark flags]
#include "support/test_process.h"
#include "support/korvena_program.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Starts the server program once, then has many threads each push one large request at it over
// plain blocking sockets while its peak memory is read from /proc. Each thread reports the status
// it got back, and the tally of statuses becomes part of the result next to the memory figures.
// The program must be running and answering before the benchmark starts, because the threads take
// its port, and the memory readings its process id, from this pointer.
std::unique_ptr<korvena::test::KorvenaProgram> g_korvena;

// The key includes its colon. For "VmHWM:", a line holding that key, a tab and "20480 kB" loses
// its first 7 characters, and the first word of the trimmed rest gives 20480. The result is -1
// when the process is gone or the key is not found.
qint64 statusKilobytes(qint64 pid, const char *key)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// One client: the whole request, then the status of the answer (0 when none came).
int postBody(quint16 port, std::size_t size)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    const std::string head = "POST /api/v3/invoices HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // The body is nothing but spaces, sent from one 1 MiB buffer, so the clients themselves need
    // little memory.
    const std::string piece(1 << 20, ' ');
    for (std::size_t sent = 0; sent < size;) {
        // send may accept less than it was offered, so progress follows its return value, and the
        // last piece is cut to what the Content-Length still allows. MSG_NOSIGNAL turns a closed
        // connection into an error return; without it SIGPIPE would end the whole benchmark.
        const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), size - sent), MSG_NOSIGNAL);
        // Leaves the loop rather than the function, since the server may have answered before it
        // stopped reading.
        if (n <= 0)
            break; // refused and cut off
        sent += static_cast<std::size_t>(n);
    }
    char reply[64] = {};
    const ssize_t got = ::recv(fd, reply, sizeof reply - 1, 0);
    ::close(fd);
    // "HTTP/1.1 " takes 9 characters and the status 3 more, hence the minimum of 12. The buffer
    // starts zeroed and one byte is held back, so the text is always terminated for atoi.
    if (got < 12 || std::strncmp(reply, "HTTP/1.1 ", 9) != 0)
        return 0;
    return std::atoi(reply + 9);
}

void largeBodies(benchmark::State &state, int clients, int mib)
{
    for (auto _ : state) {
        // VmHWM is a high-water mark that does not fall when memory is freed, so the reading
        // before the load shows what the program had already reached by itself.
        const qint64 before = statusKilobytes(g_korvena->processId(), "VmHWM:");
        std::mutex mutex;
        std::map<int, int> statuses;
        std::vector<std::thread> threads;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < clients; ++i) {
            // The threads use the locals by reference; this holds because all of them are joined
            // before those locals go out of scope.
            threads.emplace_back([&] {
                // The cast comes before the shift so that the size is computed in size_t: 15
                // becomes 15728640 bytes.
                const int status = postBody(g_korvena->port(), std::size_t(mib) << 20);
                // Locked only after the exchange is over; taking the lock earlier would send the
                // bodies one after another.
                std::lock_guard lock(mutex);
                ++statuses[status];
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["VmHWM_before_MiB"] = double(before) / 1024;
        state.counters["VmHWM_after_MiB"] = double(statusKilobytes(g_korvena->processId(), "VmHWM:")) / 1024;
        for (const auto &[status, count] : statuses)
            state.counters["status_" + std::to_string(status)] = count;
    }
}

// The first match wins. The 3 covers the two dashes and the equals sign: for "--clients=40" the
// value starts at 7 + 3 = 10. Text that is not a number makes std::stoi throw.
int option(int &argc, char **argv, const std::string &name, int fallback)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--" + name + "=", 0) == 0)
            return std::stoi(arg.substr(name.size() + 3));
    }
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing the run starts reaches past loopback.
    korvena::test::prepareTestProcess();
    QCoreApplication app(argc, argv);
    const int clients = option(argc, argv, "clients", 40);
    const int mib = option(argc, argv, "mib", 15);
    benchmark::Initialize(&argc, argv);
    // A directory already set in the environment takes precedence over the built-in default.
    if (qEnvironmentVariableIsEmpty("KORVENA_BINARY_DIR"))
        qputenv("KORVENA_BINARY_DIR", KORVENA_BINARY_DIR_DEFAULT);
    g_korvena = std::make_unique<korvena::test::KorvenaProgram>();
    if (!g_korvena->start() || !g_korvena->waitUntilAnswering()) {
        std::fprintf(stderr, "korvena did not start\n");
        return 1;
    }
    // One iteration only, because a second would start from the peak that the first had already
    // raised.
    benchmark::RegisterBenchmark(("korvena/large_bodies/clients:" + std::to_string(clients) + "/MiB:"
                                  + std::to_string(mib)).c_str(),
                                 largeBodies, clients, mib)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_korvena->stop();
    return 0;
}
