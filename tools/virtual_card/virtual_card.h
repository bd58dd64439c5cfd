#pragma once

#include "card_keys.h"
#include "card_state.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vcard {

// One answer before transport framing: data and status word.
struct Answer
{
    Bytes data;
    std::uint16_t sw = 0x9000;
};

// Test hooks: set through the control socket, kept in RAM, not cleared by power cycles.
struct Hooks
{
    struct Scripted
    {
        std::optional<int> cla;
        int ins = 0;
        std::uint16_t sw = 0x9000;
        int count = 1;
        Bytes data;
    };
    std::vector<Scripted> scripted;  // the first matching entry with count left answers instead of the card
    std::vector<std::pair<int, std::optional<int>>> wrongLength; // one-shot 6Cxx per INS (and the xx)
    int chunkSize = 0;               // answers longer than this go out in 61xx parts; 0: only when Le needs it
};

// How long the card takes before it answers a command APDU, so that a bench or a test can run it
// at a real card's pace. Kept in RAM, not cleared by power cycles or clear-hooks; 0: at once.
struct Pace
{
    std::chrono::microseconds answer{0};    // every command but a signature
    std::chrono::microseconds signature{0}; // SIGN INVOICE and the PKI signature (in place of answer)
    // When set, every command of the PKI applet (its SELECT, its commands and their GET RESPONSE
    // parts, its signature) in place of the two above.
    std::chrono::microseconds pki{0};
};

// The card: the fiscal applet and the PKI applet behind one APDU entry point.
class VirtualCard
{
public:
    VirtualCard(CardState state, CardKeys *keys);

    // One command APDU in, the answer bytes (data + SW1 SW2) out. Marks the state dirty when it changed.
    Bytes transmit(const Bytes &command);
    // Power off, power on and reset all clear RAM.
    void clearRam();

    [[nodiscard]] Bytes atr() const;
    [[nodiscard]] CardState &state() { return m_state; }
    [[nodiscard]] Hooks &hooks() { return m_hooks; }
    [[nodiscard]] Pace &pace() { return m_pace; }
    // The pace's wait before the answer to this command.
    [[nodiscard]] std::chrono::microseconds answerDelay(const Bytes &command) const;
    bool takeDirty();

    struct LogEntry
    {
        Bytes command;
        Bytes answer;
    };
    [[nodiscard]] std::deque<LogEntry> &log() { return m_log; }

private:
    enum class Applet { none, fiscal, pki };

    struct Apdu
    {
        std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        std::size_t le = 0; // 0: none given
        bool extended = false;
        bool wellFormed = false;
    };
    static Apdu parse(const Bytes &command);

    Answer process(const Bytes &command);
    Answer dispatch(const Bytes &command);
    Answer select(const Apdu &apdu);
    Answer fiscal(const Bytes &command, const Apdu &apdu);
    Answer pki(const Apdu &apdu);
    // A command for the PKI applet: its SELECT, or another while it is selected.
    [[nodiscard]] bool forPki(const Bytes &command) const;

    Answer verifyFiscalPin(const Apdu &apdu);
    Answer signInvoice(const Apdu &apdu);
    Answer startAudit();
    Answer endAudit(const Bytes &command);
    Answer forwardDirective(const Bytes &command);
    Answer verifyPkiPin(const Apdu &apdu);
    Answer pkiGetData(const Apdu &apdu);
    Answer pkiManageSecurityEnvironment(const Apdu &apdu);
    Answer pkiSign(const Apdu &apdu);

    // The PIN as the card compares it: ASCII digits from 3.2.2, digit values below.
    [[nodiscard]] Bytes fiscalPinBytes() const;
    [[nodiscard]] std::string fiscalTin() const;
    [[nodiscard]] Bytes certificateObject() const;
    Answer wrongPin(std::uint16_t lockedStatus);

    CardState m_state;
    CardKeys *m_keys;
    Hooks m_hooks;
    Pace m_pace;
    bool m_dirty = false;
    std::deque<LogEntry> m_log;

    // RAM
    Applet m_selected = Applet::none;
    Applet m_verified = Applet::none;
    Bytes m_pending;                 // rest of a 61xx answer
    std::uint16_t m_pendingSw = 0x9000;
    Bytes m_chain;                   // data of chained PSO parts
    std::optional<std::uint8_t> m_algorithm; // set by MANAGE SECURITY ENVIRONMENT
};

} // namespace vcard
