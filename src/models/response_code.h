/*
 * Defines the result codes shared by exceptions and validation findings, with helpers that
 * classify a code by its thousands. The numbers themselves are sent as text, so changing one
 * changes the wire form.
 */
#pragma once

#include <cstdint>
#include <string>

namespace korvena {

// Four-digit result codes; the class follows the value.
enum class ResponseCode : std::int32_t {
    // The fixed underlying type lets any 32-bit number be cast to ResponseCode, even one not
    // listed.
    allOK = 0,
    pinOK = 100,
    seIsNotPresent = 1300,
    pinCodeRequired = 1500,
    undefinedWarning = 1999,
    pinNotOK = 2100,
    cardLocked = 2110,
    seCommunicationFailed = 2220,
    seCounterOverflow = 2240,
    invalidTaxLabels = 2310,
    taxCategoriesExceeded = 2320,
    maximumLimitExceeded = 2330,
    invalidInvoiceData = 2340,
    auditNotStarted = 2350,
    fiscalizationDisabled = 2360,
    invalidAuditIdentification = 2370,
    deviceNotConfigured = 2400,
    networkError = 2500,
    fieldRequired = 2800,
    fieldLengthExceeded = 2801,
    fieldTooShort = 2802,
    fieldLengthInvalid = 2803,
    fieldOutOfRange = 2804,
    fieldValueInvalid = 2805,
    invalidDataFormat = 2806,
    listLengthLessThanExpected = 2807,
    listLengthExceeded = 2808,
};

// The classification functions below all go through this conversion.
[[nodiscard]] constexpr std::int32_t code(ResponseCode value) { return static_cast<std::int32_t>(value); }
// The wire form: the decimal code padded with "0" to at least four characters.
[[nodiscard]] std::string formattedCode(ResponseCode value);
// Of the listed codes, allOK and pinOK fall in this range. A negative number or one above 3999
// belongs to none of the four classes.
[[nodiscard]] constexpr bool isInfo(ResponseCode value) { return code(value) >= 0 && code(value) <= 999; }
[[nodiscard]] constexpr bool isWarning(ResponseCode value) { return code(value) >= 1000 && code(value) <= 1999; }
[[nodiscard]] constexpr bool isError(ResponseCode value) { return code(value) >= 2000 && code(value) <= 2999; }
// No listed code lies in this range, so this is true only for a number cast to the type.
[[nodiscard]] constexpr bool isMsc(ResponseCode value) { return code(value) >= 3000 && code(value) <= 3999; }
// "ResponseCode." + the value's name, for diagnostics.
[[nodiscard]] std::string toString(ResponseCode value);

} // namespace korvena
