#pragma once

#include "models/response_code.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvena {

// Status words of the fiscal applet, in the order fromCode searches them. 9000 is not one of them.
enum class APDUErrors {
    pinRequired,
    wrongPINCode,
    wrongPINSize,
    taxCategoriesExceeded,
    maximumLimitExceeded,
    auditNotStarted,
    fiscalizationDisabledByTheSystem,
    invalidInvoiceData,
    cardLocked,
    wrongPINOneAttemptRemaining,
    wrongPINTwoAttemptsRemaining,
    wrongPINThreeAttemptsRemaining,
    wrongPINFourAttemptsRemaining,
    secureElementCounterOverflow,
    dataShallBe256BytesLong,
    auditIdentificationIsNotValid,
    invalidAuditIdentification,
    classNotSupported,
    authenticationBlocked,
};

namespace ErrorCode {
// The 16-bit status word of a value.
[[nodiscard]] std::uint16_t getCode(APDUErrors error);
} // namespace ErrorCode

namespace APDUErrorsX {
inline constexpr std::size_t count = 19;
// The first value whose status word is `statusWord` (sw1 * 256 + sw2), or none.
[[nodiscard]] std::optional<APDUErrors> fromCode(int statusWord);
[[nodiscard]] std::string name(APDUErrors error);
} // namespace APDUErrorsX

// "APDUErrors." + the value's name.
[[nodiscard]] std::string toString(APDUErrors error);

// The one mapping from a status word to a result code; no value means the status is unknown.
[[nodiscard]] ResponseCode responseCodeForApduError(std::optional<APDUErrors> error);

} // namespace korvena
