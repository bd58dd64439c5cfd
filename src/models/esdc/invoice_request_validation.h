#pragma once

#include "models/exceptions/validation_exception.h"
#include "utils/json_writer.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvena {

struct InvoiceItem;
struct InvoicePayment;
struct InvoiceRequest;
struct TaxConfig;

// The checks an invoice request passes before it is signed. Each collects every finding it can
// and then throws one ValidationException mapping property paths to codes.
class InvoiceRequestValidation
{
public:
    // Header names are matched without regard to case. Throws with "Invalid request headers.".
    static void validateHeaders(const std::map<std::string, std::string> &headers);

    // The JSON-type stage, run by the intake on its normalised copy of the request object.
    // Throws with "Invalid request data types or format.".
    static void validateJsonTypes(const Json &json);

    // The rule stage on a read request; reads the clock and the tax group in force now.
    // Throws with the findings' messages joined by "; ".
    static void validate(const InvoiceRequest &request, const TaxConfig &taxConfig);

    // The intake's date normalisation: trims, and joins "date time" with "T" when it has no "T".
    [[nodiscard]] static std::string normaliseDateText(std::string_view text);
    // True when the shortest round-trip text of the number has more than n characters after its point.
    [[nodiscard]] static bool hasMoreDecimalPlaces(double value, int n);
    // requestedBy[8]-signedBy[8]-counter.
    [[nodiscard]] static bool isReferentDocumentNumber(std::string_view text);

private:
    class RuleStage;

    static void validateStringField(const Json &json, const char *key, std::size_t limit, bool allowEmpty,
                                    ValidationErrors &errors);
    static void validateDateField(const Json &json, const char *key, ValidationErrors &errors);
    static void validateInvoiceTypeField(const Json &json, ValidationErrors &errors);
    static void validateTransactionTypeField(const Json &json, ValidationErrors &errors);
    static void validateInvoiceArrays(const Json &json, ValidationErrors &errors);
    static void validateItemJson(const Json &item, const std::string &path, ValidationErrors &errors);
    static void validatePaymentJson(const Json &payment, const std::string &path, ValidationErrors &errors);
    static void validateOptions(const Json &json, ValidationErrors &errors);
};

} // namespace korvena
