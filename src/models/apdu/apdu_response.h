#pragma once

#include "models/apdu/apdu_errors.h"
#include "models/response_code.h"
#include "utils/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvena {

// One answer of the card: data and the status word. A status other than 90 00 is an answer, not a
// transport failure; callers map it with responseCodeForApduError.
class ApduResponse
{
public:
    ApduResponse() = default;
    ApduResponse(Bytes data, std::uint8_t sw1, std::uint8_t sw2) : m_data(std::move(data)), m_sw1(sw1), m_sw2(sw2) {}

    // ArgumentError "APDU response must be at least 2 bytes long" for a shorter answer.
    [[nodiscard]] static ApduResponse parse(std::span<const std::uint8_t> raw);

    [[nodiscard]] const Bytes &data() const { return m_data; }
    [[nodiscard]] std::uint8_t sw1() const { return m_sw1; }
    [[nodiscard]] std::uint8_t sw2() const { return m_sw2; }
    [[nodiscard]] int statusWord() const { return m_sw1 * 256 + m_sw2; }
    [[nodiscard]] bool isSuccess() const { return m_sw1 == 0x90 && m_sw2 == 0x00; }

    [[nodiscard]] std::optional<APDUErrors> error() const { return APDUErrorsX::fromCode(statusWord()); }
    // "SW1: 63 | SW2: c1 | DATA: []"
    [[nodiscard]] std::string status() const;
    // The English description of the status word; empty for 9000.
    [[nodiscard]] std::string errorMessage() const;
    // "APDU Response(data: [1, 2], SW1: 144, SW2: 0)"
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const ApduResponse &, const ApduResponse &) = default;

private:
    Bytes m_data;
    std::uint8_t m_sw1 = 0;
    std::uint8_t m_sw2 = 0;
};

[[nodiscard]] inline ResponseCode responseCodeForApduError(const ApduResponse &response)
{
    return responseCodeForApduError(response.error());
}

} // namespace korvena
