/*
 * Renders result codes as text in two ways: the padded number that goes over the wire and into
 * exceptions, and a named form for diagnostics. Both start from the numeric value, and neither
 * fails for a number without an enumerator.
 */
#include "models/response_code.h"

#include <cstdio>

namespace korvena {

std::string formattedCode(ResponseCode value)
{
    // The longest 32-bit value takes 11 characters with its sign, plus the terminator, so 16 bytes
    // hold any code.
    char buffer[16];
    // Padding matters for the small codes: allOK gives "0000" and pinOK "0100", while 1300 stays
    // "1300". A longer number is not cut.
    std::snprintf(buffer, sizeof buffer, "%04d", code(value));
    return buffer;
}

std::string toString(ResponseCode value)
{
    // Stays null when no case matches, which selects the numeric form at the end.
    const char *name = nullptr;
    // Without a default case, compilers can warn about an enumerator that has no name here. A new
    // code needs its own line, or it is printed as a number.
    switch (value) {
    case ResponseCode::allOK: name = "allOK"; break;
    case ResponseCode::pinOK: name = "pinOK"; break;
    case ResponseCode::seIsNotPresent: name = "seIsNotPresent"; break;
    case ResponseCode::pinCodeRequired: name = "pinCodeRequired"; break;
    case ResponseCode::undefinedWarning: name = "undefinedWarning"; break;
    case ResponseCode::pinNotOK: name = "pinNotOK"; break;
    case ResponseCode::cardLocked: name = "cardLocked"; break;
    case ResponseCode::seCommunicationFailed: name = "seCommunicationFailed"; break;
    case ResponseCode::seCounterOverflow: name = "seCounterOverflow"; break;
    case ResponseCode::invalidTaxLabels: name = "invalidTaxLabels"; break;
    case ResponseCode::taxCategoriesExceeded: name = "taxCategoriesExceeded"; break;
    case ResponseCode::maximumLimitExceeded: name = "maximumLimitExceeded"; break;
    case ResponseCode::invalidInvoiceData: name = "invalidInvoiceData"; break;
    case ResponseCode::auditNotStarted: name = "auditNotStarted"; break;
    case ResponseCode::fiscalizationDisabled: name = "fiscalizationDisabled"; break;
    case ResponseCode::invalidAuditIdentification: name = "invalidAuditIdentification"; break;
    case ResponseCode::deviceNotConfigured: name = "deviceNotConfigured"; break;
    case ResponseCode::networkError: name = "networkError"; break;
    case ResponseCode::fieldRequired: name = "fieldRequired"; break;
    case ResponseCode::fieldLengthExceeded: name = "fieldLengthExceeded"; break;
    case ResponseCode::fieldTooShort: name = "fieldTooShort"; break;
    case ResponseCode::fieldLengthInvalid: name = "fieldLengthInvalid"; break;
    case ResponseCode::fieldOutOfRange: name = "fieldOutOfRange"; break;
    case ResponseCode::fieldValueInvalid: name = "fieldValueInvalid"; break;
    case ResponseCode::invalidDataFormat: name = "invalidDataFormat"; break;
    case ResponseCode::listLengthLessThanExpected: name = "listLengthLessThanExpected"; break;
    case ResponseCode::listLengthExceeded: name = "listLengthExceeded"; break;
    }
    // pinOK gives "ResponseCode.pinOK"; a value 3001 cast to the type gives "ResponseCode(3001)".
    return name ? std::string("ResponseCode.") + name : "ResponseCode(" + std::to_string(code(value)) + ")";
}

} // namespace korvena
