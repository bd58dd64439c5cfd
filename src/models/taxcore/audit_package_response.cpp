/*
 * Reads the reply to a submitted audit package, writes it back as JSON and puts its status code
 * into words. fromJson checks that both keys exist before it fills anything, so a caller gets a
 * complete response or an exception. The log and display texts both draw on the static
 * getErrorMessage table, which also works for a bare code without a response object.
 */
#include "models/taxcore/audit_package_response.h"

#include "models/commands_response.h"
#include "models/exceptions/app_exception.h"

#include <cmath>
#include <limits>

namespace korvena {

AuditPackageResponse AuditPackageResponse::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatException("AuditPackageResponse must be a JSON object");
    const auto commands = json.find("commands");
    if (commands == json.end())
        throw FormatException("AuditPackageResponse: \"commands\" is missing");
    // A number sent as text, such as "4", is refused here and not converted.
    const auto status = json.find("status");
    if (status == json.end() || !status->is_number())
        throw FormatException("AuditPackageResponse: \"status\" must be a number");
    AuditPackageResponse response;
    response.commands = commandsFromJsonArray(*commands);
    if (status->is_number_integer()) {
        response.status = static_cast<int>(status->get<std::int64_t>());
    } else {
        // Accepts a status written as a decimal by dropping the fraction toward zero: 4.0 and 4.9
        // both become 4, and -0.5 becomes 0.
        const double value = std::trunc(status->get<double>());
        // Has to come before the cast, because converting a double outside the int range, an
        // infinity or a NaN is undefined behaviour.
        if (!std::isfinite(value) || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            throw FormatException("AuditPackageResponse: \"status\" is out of range");
        response.status = static_cast<int>(value);
    }
    return response;
}

Json AuditPackageResponse::toJson() const
{
    // Starts as an array so that a reply without commands is written as [] and not as null.
    Json list = Json::array();
    for (const Command &command : commands)
        list.push_back(command.toJson());
    Json json = Json::object();
    json["commands"] = std::move(list);
    json["status"] = status;
    return json;
}

// Maps a status code to English text. The codes have gaps: 2 or 7, for example, reach the default
// branch, which puts the number in the text so that a new code can still be recognised in a log.
std::string AuditPackageResponse::getErrorMessage(int status)
{
    switch (status) {
    case 0:
        return "Invalid audit package - TaxCore API failed to decrypt the received audit package. The possible reasons "
               "are: the received file is corrupt, has no content, the file is encrypted using the wrong TaxCore public "
               "key, etc.";
    // The code retryLater stands for: the one failure after which the package is to be sent again.
    case 1:
        return "Invoice cannot be stored - the received invoice is probably valid, but due to the internal server error "
               "TaxCore API is unable to store it";
    case 3:
        return "Invoice internal data was encrypted in a wrong way";
    // The success code, listed here because getLogMessage looks up its text without checking
    // isSuccess first.
    case 4:
        return "Invoice is verified";
    case 5:
        return "Taxes on this invoice were calculated using a tax rates group that does not exist or is obsolete";
    case 6:
        return "At the moment of invoice signing, the certificate on the secure element was already revoked";
    case 8:
        return "At the moment of invoice signing, the certificate on the secure element was not officially issued";
    case 23:
        return "Information about the E-SDC's Manufacturer Registration Code is missing";
    case 24:
        return "Information about the E-SDC's Manufacturer Registration Code is in a wrong format";
    case 67:
        return "SDC time is out of the allowed range";
    case 68:
        return "Reference time is out of the allowed range";
    case 69:
        return "Invoice contains TaxItem for a label that does not exist in the tax rate group";
    case 70:
        return "Invoice contains TaxCounters for CategoryOrderId which does not exist in the tax rate group";
    case 71:
        return "The invoice was submitted without information about the payment";
    case 72:
        return "E-SDC sent the wrong TIN or SignedBy or RequestedBy fields when signing this invoice";
    case 73:
        return "Invoice contains SDC time that is in the future compared to the time of invoice arrival to TaxCore API";
    case 74:
        return "Invoice contains Reference time that is in the future compared to the invoice's SDC time";
    case 75:
        return "Invoice contains SDC time that is in the past compared to the time of invoice arrival to TaxCore API";
    case 76:
        return "Invoice contains Reference time that is in the past compared to the invoice's SDC time";
    case 78:
        return "Invoice does not contain a Verification URL";
    default:
        return "Unknown error with status code: " + std::to_string(status);
    }
}

std::string AuditPackageResponse::getLogMessage() const
{
    return "AuditPackageResponse: status=" + std::to_string(status) + ", message=" + getErrorMessage();
}

// Unlike getLogMessage, replaces the table's text on success: status 4 gives
// "AuditPackageResponse{status: 4, isSuccess: true, message: Success}".
std::string AuditPackageResponse::toString() const
{
    return "AuditPackageResponse{status: " + std::to_string(status) + ", isSuccess: " + (isSuccess() ? "true" : "false")
        + ", message: " + (isSuccess() ? std::string("Success") : getErrorMessage()) + "}";
}

} // namespace korvena
