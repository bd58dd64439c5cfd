#pragma once

#include "plugin/card_turns.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavise {

using Bytes = std::vector<std::uint8_t>;

// Answer tests and builders; none of them fails.
[[nodiscard]] bool IsSuccess(const Bytes &answer);
[[nodiscard]] bool HasMoreData(const Bytes &answer, std::uint8_t *sw2 = nullptr);
[[nodiscard]] bool HasWrongLength(const Bytes &answer, std::uint8_t *sw2 = nullptr);
[[nodiscard]] Bytes ResponseData(const Bytes &answer);
[[nodiscard]] Bytes BuildGetResponse(std::uint8_t length);
// Lower-case hex pairs; with a limit below the length, the first bytes and " ... (<hex total> bytes total)".
// Bytes from maskFrom on are written as "**".
[[nodiscard]] std::string BytesToHex(const Bytes &bytes, std::size_t limit, std::size_t maskFrom = SIZE_MAX);

// One PC/SC context and at most one card connection. Not thread-safe; every failure leaves its text
// in LastError, which no success clears.
class SmartCardReader
{
public:
    SmartCardReader() = default;
    explicit SmartCardReader(CardTurns turns) : m_turns(turns) {}
    ~SmartCardReader();
    SmartCardReader(const SmartCardReader &) = delete;
    SmartCardReader &operator=(const SmartCardReader &) = delete;

    bool EstablishContext();
    // Releases a context that pcscd no longer knows (it stopped or restarted) and establishes a
    // new one, as ListReaders and Connect do by themselves when the service has gone.
    bool EstablishContextAgain();
    [[nodiscard]] std::vector<std::string> ListReaders();
    bool Connect(const std::string &readerName);
    void Disconnect();

    [[nodiscard]] Bytes Transmit(const Bytes &apdu);
    [[nodiscard]] Bytes SendCommand(const Bytes &apdu);
    [[nodiscard]] Bytes GetResponse(const Bytes &firstAnswer);
    [[nodiscard]] Bytes SendChained(const std::vector<Bytes> &parts);

    // The host's turns that every exchange is made in: one given up sends nothing more.
    void SetCardTurns(CardTurns turns) { m_turns = turns; }
    void SetError(const std::string &operation, LONG code);
    [[nodiscard]] std::string LastError() const { return m_lastError; }

    // The PKI applet's commands (pki_commands.cpp).
    [[nodiscard]] std::string GetSEVersion();
    bool SelectPkiApplet(const std::string &version);
    bool VerifyPin(const std::string &pin);
    [[nodiscard]] Bytes ExportCertificate();
    [[nodiscard]] Bytes SignData(const Bytes &data, bool use_padding);

    [[nodiscard]] bool isConnected() const { return m_connected; }
    // pcscd's count of card events in the connected reader (the high word of SCardStatus's
    // state): another value than when the card was recognised means another card. None when not
    // connected or when the status cannot be read (LastError set).
    [[nodiscard]] std::optional<std::uint32_t> CardEvents();

private:
    CardTurns m_turns;
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    std::uint32_t m_protocol = 0;
    bool m_contextEstablished = false;
    bool m_connected = false;
    std::string m_lastError;
};

} // namespace pavise
