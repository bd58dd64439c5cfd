#pragma once

#include "models/card/amount_status.h"
#include "models/card/cert_data.h"
#include "utils/bytes.h"

#include <optional>
#include <span>
#include <string>

namespace korvena {

// The inserted fiscal card as read: applet version, certificate, amount status and, once verified,
// the PIN. The PIN never appears in any text form.
struct SecureElement
{
    std::optional<std::string> pin;
    std::string version;    // "3.2.2"
    CertData certData;
    AmountStatus amountStatus;

    // Parses version, amount and certificate in this order; the first failure ends the build.
    [[nodiscard]] static SecureElement fromBytes(std::span<const std::uint8_t> amount,
                                                 std::span<const std::uint8_t> certificate,
                                                 std::span<const std::uint8_t> version);
    // Three 32-bit big-endian numbers joined by "."; std::out_of_range for fewer than 12 bytes.
    [[nodiscard]] static std::string parseVersionFromBytes(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static AmountStatus parseAmountFromBytes(std::span<const std::uint8_t> bytes);

    // Version 3.minor.patch or later (any major above 3 too).
    [[nodiscard]] bool isGraterOrEqualTo(int minor, int patch) const;
    // 3.1.1 or later.
    [[nodiscard]] bool supportsGetPinAttemptCount() const;
    // The PIN bytes for PIN VERIFY: ASCII codes from 3.2.2 on, digit values before.
    // ArgumentError "Provided value must consist only of digits." for anything but ASCII digits.
    [[nodiscard]] Bytes formatPin(const std::string &pinText) const;

    friend bool operator==(const SecureElement &, const SecureElement &) = default;
};

} // namespace korvena
