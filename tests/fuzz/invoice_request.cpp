// The body of POST /api/v3/invoices as the invoice controller reads it: JSON text, the request
// reader with its type checks, then the rules against a tax group in force.
#include "fuzz_support.h"

#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_validation.h"
#include "models/esdc/tax_config.h"
#include "models/exceptions/app_exception.h"
#include "models/exceptions/validation_exception.h"
#include "services/taxcore/env_service.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <nlohmann/json.hpp>

using namespace korvena;

namespace {

// Rates as a back end sends them: VAT A 20 %, E 10 %, and a per-quantity charge F.
const TaxConfig &taxConfig()
{
    static const TaxConfig config = EnvService::parseTaxConfig(QString::fromUtf8(
        R"([{"validFrom":"2024-01-01T00:00:00.000Z","groupId":3,"taxCategories":[)"
        R"({"name":"VAT","categoryType":0,"orderId":4,"taxRates":[{"label":"A","rate":20},{"label":"E","rate":10}]},)"
        R"({"name":"ECO","categoryType":2,"orderId":7,"taxRates":[{"label":"F","rate":0.5}]}]}])"));
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const TaxConfig &config = taxConfig();
    Json json;
    try {
        json = parseJson(fuzz::text(data, size));
    } catch (const nlohmann::json::exception &) {
        return 0;
    } catch (const FormatException &) {
        return 0;
    }
    if (!json.is_object())
        return 0;
    try {
        const InvoiceRequest request = InvoiceRequest::fromJson(std::move(json));
        // Dates are written back as texts that read the same (the journal and the stored invoice
        // keep the request as written).
        for (const std::optional<DateTime> &date : {request.dateAndTimeOfIssue, request.referentDocumentDT}) {
            if (!date)
                continue;
            const std::optional<DateTime> again = DateTime::tryParse(date->toIso8601());
            KORVENA_FUZZ_CHECK(again && again->microsecondsSinceEpoch() == date->microsecondsSinceEpoch());
        }
        InvoiceRequestValidation::validate(request, config);
        (void)writeJson(request.toJson());
    } catch (const ValidationException &) {
    } catch (const AppException &) {
    } catch (const ArgumentError &) {
    }
    // Anything else (a JSON type or range error of the reader) is a request the checks let through
    // unread: the client gets "An error occurred" instead of the field that is wrong. It stops the run.
    return 0;
}
