/*
 * Translates between the card's status words, the enum values, their names and the result codes of
 * the program. One table holds all four, and every function here reads it: fromCode searches it by
 * status word, while the others index it directly by enum value. A raw status therefore goes
 * through fromCode first, and its optional result can be handed to responseCodeForApduError as it
 * is.
 */
#include "models/apdu/apdu_errors.h"

namespace korvena {

namespace {
struct Entry
{
    APDUErrors value;
    const char *name;
    std::uint16_t statusWord;
    ResponseCode responseCode;
};

// Row n must describe the enum value numbered n, because entry() uses the value as an index. A new
// value needs its row at the same position and a higher count; a missing row would leave a zeroed
// entry at the end, with a null name. Several status words may share a result code: 6310 and 6983
// both give cardLocked.
constexpr std::array<Entry, APDUErrorsX::count> table = {{
    {APDUErrors::pinRequired, "pinRequired", 0x6301, ResponseCode::pinCodeRequired},
    {APDUErrors::wrongPINCode, "wrongPINCode", 0x6302, ResponseCode::pinNotOK},
    {APDUErrors::wrongPINSize, "wrongPINSize", 0x6303, ResponseCode::pinNotOK},
    {APDUErrors::taxCategoriesExceeded, "taxCategoriesExceeded", 0x6304, ResponseCode::taxCategoriesExceeded},
    {APDUErrors::maximumLimitExceeded, "maximumLimitExceeded", 0x6305, ResponseCode::maximumLimitExceeded},
    {APDUErrors::auditNotStarted, "auditNotStarted", 0x6306, ResponseCode::auditNotStarted},
    {APDUErrors::fiscalizationDisabledByTheSystem, "fiscalizationDisabledByTheSystem", 0x6307, ResponseCode::fiscalizationDisabled},
    {APDUErrors::invalidInvoiceData, "invalidInvoiceData", 0x6308, ResponseCode::invalidInvoiceData},
    {APDUErrors::cardLocked, "cardLocked", 0x6310, ResponseCode::cardLocked},
    {APDUErrors::wrongPINOneAttemptRemaining, "wrongPINOneAttemptRemaining", 0x63C1, ResponseCode::pinNotOK},
    {APDUErrors::wrongPINTwoAttemptsRemaining, "wrongPINTwoAttemptsRemaining", 0x63C2, ResponseCode::pinNotOK},
    {APDUErrors::wrongPINThreeAttemptsRemaining, "wrongPINThreeAttemptsRemaining", 0x63C3, ResponseCode::pinNotOK},
    {APDUErrors::wrongPINFourAttemptsRemaining, "wrongPINFourAttemptsRemaining", 0x63C4, ResponseCode::pinNotOK},
    {APDUErrors::secureElementCounterOverflow, "secureElementCounterOverflow", 0x63FF, ResponseCode::seCounterOverflow},
    {APDUErrors::dataShallBe256BytesLong, "dataShallBe256BytesLong", 0x6700, ResponseCode::invalidAuditIdentification},
    {APDUErrors::auditIdentificationIsNotValid, "auditIdentificationIsNotValid", 0x6A80, ResponseCode::invalidAuditIdentification},
    {APDUErrors::invalidAuditIdentification, "invalidAuditIdentification", 0x6F00, ResponseCode::invalidAuditIdentification},
    {APDUErrors::classNotSupported, "classNotSupported", 0x6E00, ResponseCode::seCommunicationFailed},
    {APDUErrors::authenticationBlocked, "authenticationBlocked", 0x6983, ResponseCode::cardLocked},
}};

const Entry &entry(APDUErrors error)
{
    return table[static_cast<std::size_t>(error)];
}
} // namespace

std::uint16_t ErrorCode::getCode(APDUErrors error)
{
    return entry(error).statusWord;
}

std::optional<APDUErrors> APDUErrorsX::fromCode(int statusWord)
{
    // A linear search by the combined word: 63 C1 arrives as 0x63C1 and gives
    // wrongPINOneAttemptRemaining. The success word 9000 has no row, so it gives no value, just
    // like an unknown status.
    for (const Entry &e : table) {
        if (e.statusWord == statusWord)
            return e.value;
    }
    return std::nullopt;
}

std::string APDUErrorsX::name(APDUErrors error)
{
    return entry(error).name;
}

std::string toString(APDUErrors error)
{
    return "APDUErrors." + APDUErrorsX::name(error);
}

ResponseCode responseCodeForApduError(std::optional<APDUErrors> error)
{
    // Callers must rule out success beforehand: 9000 has no enum value and would come out as
    // seCommunicationFailed.
    return error ? entry(*error).responseCode : ResponseCode::seCommunicationFailed;
}

} // namespace korvena
