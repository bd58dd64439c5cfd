#pragma once

#include "support/virtual_card_control.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvena::testing {

struct PcscHarnessOptions
{
    int cards = 1;                  // 1, or 2 for a second card in reader "Virtual PCD 00 01"
    std::string version = "3.2.2";  // applet version of new cards
    std::string pin = "1234";
    std::filesystem::path pkiDir;   // keys and certificates; empty: the build's test PKI
    bool freshState = true;         // the first start makes new cards (false: keep the state files in dir())
};

// An isolated pcscd (own mount and network namespace, own socket folder) with the vpcd driver and
// virtual cards, started through tools/virtual_card/pcsc-sandbox. Needs root (or user namespaces).
//
// pcsc-lite reads PCSCLITE_CSOCK_NAME once per process, so every harness of a process uses the
// same folder and socket path, and only one runs at a time. start() sets the variable for this
// process; create and start the harness before the first PC/SC call. Both processes are stopped
// by pid in stop() and the destructor, and end by themselves when the test process dies.
class PcscHarness
{
public:
    explicit PcscHarness(PcscHarnessOptions options = {});
    ~PcscHarness();
    PcscHarness(const PcscHarness &) = delete;
    PcscHarness &operator=(const PcscHarness &) = delete;

    // Starts pcscd and the cards (again after stop(): the cards keep their state, RAM is lost) and waits for "Card inserted" of each. Throws std::runtime_error
    // with the logs when that fails.
    void start();
    // start(), tried up to `attempts` times: on a busy machine pcscd now and then misses the first
    // insertion, and a second start sees it. Throws the last failure.
    void startWithRetries(int attempts = 3);
    // The one isolated pcscd with two virtual cards of a test program: started on the first call,
    // stopped when the program ends.
    [[nodiscard]] static PcscHarness &shared();
    void stop();
    [[nodiscard]] bool isRunning() const { return m_running; }

    [[nodiscard]] std::string readerName(int slot = 0) const;
    [[nodiscard]] VirtualCardControl &card(int slot = 0);
    [[nodiscard]] std::filesystem::path socketPath() const;
    [[nodiscard]] std::filesystem::path statePath(int slot = 0) const;
    [[nodiscard]] const std::filesystem::path &dir() const { return m_dir; }
    [[nodiscard]] int pcscdPid() const;
    // The virtual card's own process: SIGSTOP holds its answer back, SIGCONT sends it.
    [[nodiscard]] int cardPid(int slot = 0) const;

    // Waits until pcscd reports the card of the slot present (or absent). False on time-out.
    bool waitForCard(bool present, int slot = 0, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The folder this process's harnesses use, the build's test PKI and the programs.
    [[nodiscard]] static std::filesystem::path processDir();
    [[nodiscard]] static std::filesystem::path testPkiDir();
    [[nodiscard]] static std::filesystem::path sandboxScript();
    [[nodiscard]] static std::filesystem::path virtualCardProgram();

private:
    PcscHarnessOptions m_options;
    std::filesystem::path m_dir;
    std::vector<std::unique_ptr<VirtualCardControl>> m_cards;
    bool m_running = false;
    bool m_startedOnce = false;
};

} // namespace korvena::testing
