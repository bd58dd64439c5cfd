/*
 * Starts and stops an isolated pcscd with virtual cards by running the sandbox script, and keeps
 * its sockets, logs, pid files and card states in one folder per process. A process-wide flag
 * admits one harness at a time. start() runs the script and then asks pcscd as a client until each
 * card is seen; stop() keeps the folder so that a later start() finds the same cards, and the
 * destructor deletes it.
 */
#include "support/pcsc_harness.h"

#include <winscard.h>

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace korvena::testing {
namespace {

// Taken in the constructor and given back at the end of the destructor, so it covers the life of
// the harness, not just the time it runs.
std::atomic<bool> harnessActive{false};

std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the sandbox script and waits for it; its output goes to logFile.
int runScript(const std::vector<std::string> &arguments, const std::filesystem::path &logFile)
{
    // These pointers refer to the strings in arguments, which stay alive until the child has been
    // spawned.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is duplicated after standard output has been opened, so both end up in the
    // log file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A script ended by a signal counts as -1, the same as one that could not be spawned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// The pid keeps test programs that run side by side apart, while harnesses following each other in
// one process get the same path.
std::filesystem::path PcscHarness::processDir()
{
    return std::filesystem::temp_directory_path() / ("korvena-pcsc-" + std::to_string(getpid()));
}

std::filesystem::path PcscHarness::testPkiDir()
{
    if (const char *dir = std::getenv("KORVENA_TEST_PKI_DIR"))
        return dir;
    return KORVENA_TEST_PKI_DIR_DEFAULT;
}

std::filesystem::path PcscHarness::sandboxScript()
{
    return KORVENA_PCSC_SANDBOX_SCRIPT;
}

std::filesystem::path PcscHarness::virtualCardProgram()
{
    return KORVENA_VIRTUAL_CARD_PROGRAM;
}

PcscHarness::PcscHarness(PcscHarnessOptions options)
    : m_options(std::move(options))
    , m_dir(processDir())
{
    if (m_options.pkiDir.empty())
        m_options.pkiDir = testPkiDir();
    // exchange() returns the earlier value. When it throws, the destructor does not run, so the
    // flag stays with the harness that holds it.
    if (harnessActive.exchange(true))
        throw std::logic_error("only one PcscHarness per process at a time");
    for (int slot = 0; slot < m_options.cards; ++slot)
        m_cards.push_back(std::make_unique<VirtualCardControl>(m_dir / ("card" + std::to_string(slot) + ".sock")));
}

PcscHarness::~PcscHarness()
{
    // Stopping comes before the folder is removed, because the script is given that folder and its
    // stop.log is written there.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    harnessActive = false;
}

PcscHarness &PcscHarness::shared()
{
    static PcscHarness harness([] {
        PcscHarnessOptions options;
        options.cards = 2;
        return options;
    }());
    // A second static makes the start happen once. If it throws, this static stays uninitialised
    // and the next call tries again on the same harness.
    static const bool started = (harness.startWithRetries(), true);
    (void)started;
    return harness;
}

// With three attempts the first two failures are swallowed and the third is thrown on. Returns at
// once when already running.
void PcscHarness::startWithRetries(int attempts)
{
    for (int attempt = 1; !m_running; ++attempt) {
        try {
            start();
        } catch (const std::exception &) {
            // Needed when the script succeeded but a card was not seen: pcscd is up then and has
            // to go before the next try.
            stop();
            if (attempt >= attempts)
                throw;
        }
    }
}

void PcscHarness::start()
{
    if (m_running)
        return;
    std::filesystem::create_directories(m_dir);
    // A restart is a power cycle of the same cards: their state stays.
    if (m_options.freshState && !m_startedOnce)
        for (int slot = 0; slot < 2; ++slot)
            std::filesystem::remove(statePath(slot));
    ::setenv("PCSCLITE_CSOCK_NAME", socketPath().c_str(), 1);
    const std::filesystem::path log = m_dir / "start.log";
    const int status = runScript({sandboxScript().string(), "start", m_dir.string(), "--cards",
                                  std::to_string(m_options.cards), "--version", m_options.version, "--pin",
                                  m_options.pin, "--pki", m_options.pkiDir.string(), "--card",
                                  virtualCardProgram().string(), "--exit-with", std::to_string(getpid())},
                                 log);
    if (status != 0)
        throw std::runtime_error("pcsc-sandbox start failed:\n" + readFile(log));
    // Set before the cards are waited for, so that stop() still ends pcscd when that wait fails.
    m_running = true;
    m_startedOnce = true;
    // pcscd logs a card's ATR a little before its clients see the card present; on a busy machine a
    // test connecting right away found "no smart card inserted".
    for (int slot = 0; slot < m_options.cards; ++slot) {
        if (!waitForCard(true, slot, std::chrono::seconds(10)))
            throw std::runtime_error("pcsc-sandbox: pcscd's clients do not see card " + std::to_string(slot));
    }
}

void PcscHarness::stop()
{
    if (!m_running)
        return;
    runScript({sandboxScript().string(), "stop", m_dir.string()}, m_dir / "stop.log");
    m_running = false;
}

std::string PcscHarness::readerName(int slot) const
{
    return "Virtual PCD 00 0" + std::to_string(slot);
}

VirtualCardControl &PcscHarness::card(int slot)
{
    // at() throws std::out_of_range for a slot without a card, such as slot 1 in a harness with
    // one card.
    return *m_cards.at(static_cast<std::size_t>(slot));
}

std::filesystem::path PcscHarness::socketPath() const
{
    return m_dir / "run" / "pcscd.comm";
}

std::filesystem::path PcscHarness::statePath(int slot) const
{
    return m_dir / ("card" + std::to_string(slot) + ".json");
}

int PcscHarness::pcscdPid() const
{
    // Gives 0 when the pid file is missing or empty. Check for that before signalling, since
    // kill() takes pid 0 as the caller's whole process group.
    return std::atoi(readFile(m_dir / "pcscd.pid").c_str());
}

int PcscHarness::cardPid(int slot) const
{
    return std::atoi(readFile(m_dir / ("card" + std::to_string(slot) + ".pid")).c_str());
}

// Also returns false when no PC/SC context can be made, even when waiting for a card to be absent.
bool PcscHarness::waitForCard(bool present, int slot, std::chrono::milliseconds timeout)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    const std::string reader = readerName(slot);
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reached = false;
    for (bool first = true;; first = false) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The first pass is exempt, so a timeout of zero still checks the present state once.
        if (!first && left.count() <= 0)
            break;
        // The first call (state unaware) answers at once with the present state.
        const LONG rv = SCardGetStatusChange(context, static_cast<DWORD>(std::max<long long>(0, left.count())), &state, 1);
        if (rv != SCARD_S_SUCCESS && rv != static_cast<LONG>(SCARD_E_TIMEOUT))
            break;
        // A time-out gets here too, so the last reported state decides the result.
        reached = ((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present;
        // The state just seen becomes the known one, without its changed bit, so the next call
        // blocks until something differs from it.
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        if (reached || rv != SCARD_S_SUCCESS)
            break;
    }
    SCardReleaseContext(context);
    return reached;
}

} // namespace korvena::testing
