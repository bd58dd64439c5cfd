#pragma once

#include "utils/bytes.h"

#include <cstdint>
#include <optional>

namespace korvena {

// Optional parts of a fiscal-applet command.
struct ApduFraming
{
    std::optional<Bytes> data = std::nullopt;
    bool isExtended = false;
    std::optional<std::uint8_t> leHigh = std::nullopt;
    std::optional<std::uint8_t> leMiddle = std::nullopt;
};

// Command APDUs of the fiscal applet. Stateless: every call returns a new buffer.
class ApduCommands
{
public:
    [[nodiscard]] static Bytes selectSEApplet();
    [[nodiscard]] static Bytes seVersion();
    [[nodiscard]] static Bytes amountStatus();
    [[nodiscard]] static Bytes pinAttemptCount();
    // `pin` is already encoded for the card (SecureElement::formatPin).
    [[nodiscard]] static Bytes pinVerify(const Bytes &pin);
    [[nodiscard]] static Bytes exportCert();
    [[nodiscard]] static Bytes exportTaxCorePublicKey();
    [[nodiscard]] static Bytes readLastInvoice();
    [[nodiscard]] static Bytes startAudit();
    [[nodiscard]] static Bytes signInvoice(const Bytes &data);
    // The length field 00 01 00 is fixed: a proof of audit is always 256 bytes.
    [[nodiscard]] static Bytes endAudit(const Bytes &proof);
    // `payload` is the command payload text as the back end sent it, one byte per character.
    [[nodiscard]] static Bytes forwardDirective(const Bytes &payload);

    // CLA INS 04 00 [Lc data] [leHigh] [leMiddle] 00. A short Lc keeps only the low eight bits.
    [[nodiscard]] static Bytes buildCommandApdu(std::uint8_t cla, std::uint8_t ins, const ApduFraming &framing = {});

    static constexpr std::uint8_t fiscalClass = 0x88;
};

} // namespace korvena
