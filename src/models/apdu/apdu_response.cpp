/*
 * Splits a raw card answer into data and status word and renders it as text. parse is the way in
 * from raw bytes; the text functions then read only the stored fields. errorMessage depends on the
 * status table through error(), whereas status and toString print the bytes without interpreting
 * them.
 */
#include "models/apdu/apdu_response.h"

#include "models/exceptions/app_exception.h"

#include <cstdio>

namespace korvena {

namespace {
std::string decimalList(const Bytes &bytes)
{
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += std::to_string(bytes[i]);
    }
    out += "]";
    return out;
}

std::string hex(std::uint8_t value)
{
    // Two hex digits and the terminator fit the buffer. There is no zero padding, so status 90 00
    // prints as "SW1: 90 | SW2: 0".
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(value));
    return buffer;
}
} // namespace

ApduResponse ApduResponse::parse(std::span<const std::uint8_t> raw)
{
    // Must come before the split: with fewer than two bytes, size() - 2 would wrap around and the
    // iterator range would be invalid. Exactly two bytes are a valid answer with empty data.
    if (raw.size() < 2)
        throw ArgumentError("APDU response must be at least 2 bytes long");
    return ApduResponse(Bytes(raw.begin(), raw.end() - 2), raw[raw.size() - 2], raw[raw.size() - 1]);
}

std::string ApduResponse::status() const
{
    return "SW1: " + hex(m_sw1) + " | SW2: " + hex(m_sw2) + " | DATA: " + decimalList(m_data);
}

std::string ApduResponse::errorMessage() const
{
    // Success has to be handled first, since error() gives no value for 9000 and the text would
    // become "APDU Error: Unknown".
    if (isSuccess())
        return {};
    const std::optional<APDUErrors> value = error();
    if (!value)
        return "APDU Error: Unknown";
    switch (*value) {
    case APDUErrors::pinRequired:
        return "PIN verification required";
    case APDUErrors::wrongPINCode:
        return "Wrong PIN code";
    case APDUErrors::wrongPINSize:
        return "Wrong PIN size";
    case APDUErrors::taxCategoriesExceeded:
        return "Maximum number of tax categories exceeded";
    case APDUErrors::maximumLimitExceeded:
        return "Maximum amount of tax exceeded";
    case APDUErrors::auditNotStarted:
        return "Audit has not been started yet";
    case APDUErrors::fiscalizationDisabledByTheSystem:
        return "Fiscalization disabled by the system";
    case APDUErrors::cardLocked:
        return "Card locked due to too many wrong PIN attempts";
    case APDUErrors::secureElementCounterOverflow:
        return "Secure Element counter has reached its limit";
    case APDUErrors::dataShallBe256BytesLong:
        return "Data must be 256 bytes long";
    case APDUErrors::auditIdentificationIsNotValid:
        return "Invalid audit identification";
    case APDUErrors::invalidAuditIdentification:
        return "APDU Command Data cannot be recognized as a valid Proof of Audit";
    // Values without a sentence of their own land here, among them the remaining-attempts ones:
    // 63C1 gives "APDU Error: APDUErrors.wrongPINOneAttemptRemaining".
    default:
        return "APDU Error: " + korvena::toString(*value);
    }
}

std::string ApduResponse::toString() const
{
    return "APDU Response(data: " + decimalList(m_data) + ", SW1: " + std::to_string(m_sw1)
           + ", SW2: " + std::to_string(m_sw2) + ")";
}

} // namespace korvena
