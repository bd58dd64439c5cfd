/*
 * Takes in an invoice request as loosely typed JSON, writes it back out, and builds a sample
 * request. Intake runs in a fixed order on one mutable JSON object: text fields are normalised,
 * the types are checked, dates and item codes are normalised, and readRequest then fills the
 * struct. The items, options and payments are read by their own fromJson, the type names by
 * converters, whose ArgumentError is turned into a ValidationException. The sample is filled in
 * directly and does not pass through the intake.
 */
#include "models/esdc/invoice_request.h"

#include "models/converters/invoice_type_converter.h"
#include "models/converters/payment_type_converter.h"
#include "models/converters/transaction_type_converter.h"
#include "models/esdc/invoice_request_validation.h"
#include "models/esdc/tax_config.h"
#include "models/exceptions/validation_exception.h"
#include "utils/json_fields.h"
#include "utils/text.h"

#include <algorithm>
#include <random>

namespace korvena {

namespace {

Json optionalDate(const std::optional<DateTime> &value)
{
    return value ? Json(value->toIso8601()) : Json();
}

// Cashier and referent document number: empty or missing become null, numbers their decimal text.
void normaliseTextField(Json &json, const char *key)
{
    // Booleans, lists and objects are left as they are, so the type checks that follow still see
    // them.
    const auto it = json.find(key);
    if (it == json.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string &>().empty()))
        json[key] = nullptr;
    else if (it->is_number())
        *it = JsonFields::numberText(*it);
}

// Ensures that the key exists afterwards, as null when it was missing or empty. A value that is
// neither null nor text stays untouched.
void normaliseDateField(Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string &>().empty()))
        json[key] = nullptr;
    else if (it->is_string())
        *it = InvoiceRequestValidation::normaliseDateText(it->get_ref<const std::string &>());
}

// Expects a field that normaliseDateField has already handled, so an empty text has become null
// and gives no date instead of a parse error.
std::optional<DateTime> readDate(const Json &json, const char *key)
{
    const std::optional<std::string> text = JsonFields::optionalText(json, key);
    return text ? std::optional<DateTime>(DateTime::parse(*text)) : std::nullopt;
}

// Reads an already normalised object. Optional lists are assigned only when their key has a value,
// so a missing list and an empty one remain different in the request.
InvoiceRequest readRequest(const Json &json)
{
    InvoiceRequest request;
    request.buyerCostCenterId = JsonFields::optionalText(json, "buyerCostCenterId");
    request.buyerId = JsonFields::optionalText(json, "buyerId");
    request.cashier = JsonFields::optionalText(json, "cashier");
    request.dateAndTimeOfIssue = readDate(json, "dateAndTimeOfIssue");
    request.invoiceNumber = JsonFields::optionalText(json, "invoiceNumber");
    if (const Json *items = JsonFields::member(json, "items")) {
        if (!items->is_array())
            throw FormatException("Expected a list for \"items\", got " + JsonFields::typeName(*items));
        std::vector<InvoiceItem> list;
        list.reserve(items->size());
        for (const Json &item : *items)
            list.push_back(InvoiceItem::fromJson(item));
        request.items = std::move(list);
    }
    if (const Json *options = JsonFields::member(json, "options"))
        request.options = InvoiceOptions::fromJson(*options);
    request.referentDocumentDT = readDate(json, "referentDocumentDT");
    request.referentDocumentNumber = JsonFields::optionalText(json, "referentDocumentNumber");
    if (const Json *payments = JsonFields::member(json, "payment")) {
        if (!payments->is_array())
            throw FormatException("Expected a list for \"payment\", got " + JsonFields::typeName(*payments));
        std::vector<InvoicePayment> list;
        list.reserve(payments->size());
        for (const Json &payment : *payments)
            list.push_back(InvoicePayment::fromJson(payment));
        request.payment = std::move(list);
    }
    request.invoiceType = InvoiceTypeConverter::fromJson(JsonFields::valueOf(json, "invoiceType"));
    request.transactionType = TransactionTypeConverter::fromJson(JsonFields::valueOf(json, "transactionType"));
    return request;
}

} // namespace

InvoiceRequest InvoiceRequest::fromJson(const Json &source)
{
    // The explicit copy is a temporary and so selects the rvalue overload; passing source itself
    // would call this function again without end.
    return fromJson(Json(source));
}

InvoiceRequest InvoiceRequest::fromJson(Json &&json)
{
    // This has to come before the normalising steps: they write through json[key], which would
    // quietly turn a null document into an object.
    if (!json.is_object())
        throw FormatException("Expected a JSON object for the invoice request, got " + JsonFields::typeName(json));
    // Done before the type checks so that a numeric value is judged as text: a cashier sent as 7
    // is checked and stored as "7".
    normaliseTextField(json, "cashier");
    normaliseTextField(json, "referentDocumentNumber");

    InvoiceRequestValidation::validateJsonTypes(json);

    // Dates are rewritten after the checks, which therefore see the text as it was sent, and
    // before readRequest, which parses the rewritten form.
    normaliseDateField(json, "dateAndTimeOfIssue");
    normaliseDateField(json, "referentDocumentDT");
    // Each gtin gets the same treatment as the text fields, except that a missing key is not
    // added. Entries that are not objects are skipped here; should one get this far,
    // InvoiceItem::fromJson refuses it.
    if (const auto items = json.find("items"); items != json.end() && items->is_array()) {
        for (Json &item : *items) {
            if (!item.is_object())
                continue;
            const auto gtin = item.find("gtin");
            if (gtin == item.end())
                continue;
            if (gtin->is_null() || (gtin->is_string() && gtin->get_ref<const std::string &>().empty()))
                *gtin = nullptr;
            else if (gtin->is_number())
                *gtin = JsonFields::numberText(*gtin);
        }
    }

    // The converters throw ArgumentError for a name they do not know. Translating it lets the
    // caller handle it like the other findings, filed under "request" since the error does not say
    // which field was meant.
    try {
        return readRequest(json);
    } catch (const ArgumentError &error) {
        ValidationErrors errors;
        errors.add("request", ResponseCode::fieldValueInvalid);
        const std::string message = error.message();
        throw ValidationException(message.empty() ? "The request is invalid." : message, std::move(errors));
    }
}

Json InvoiceRequest::toJson() const
{
    // A default Json is null, so an unset list is written as null and an empty one as [].
    Json itemList;
    if (items) {
        itemList = Json::array();
        for (const InvoiceItem &item : *items)
            itemList.push_back(item.toJson());
    }
    Json paymentList;
    if (payment) {
        paymentList = Json::array();
        for (const InvoicePayment &p : *payment)
            paymentList.push_back(p.toJson());
    }
    return Json{{"buyerCostCenterId", JsonFields::optionalJson(buyerCostCenterId)},
                {"buyerId", JsonFields::optionalJson(buyerId)},
                {"cashier", JsonFields::optionalJson(cashier)},
                {"dateAndTimeOfIssue", optionalDate(dateAndTimeOfIssue)},
                {"invoiceNumber", JsonFields::optionalJson(invoiceNumber)},
                {"items", std::move(itemList)},
                {"options", options ? options->toJson() : Json()},
                {"referentDocumentDT", optionalDate(referentDocumentDT)},
                {"referentDocumentNumber", JsonFields::optionalJson(referentDocumentNumber)},
                {"payment", std::move(paymentList)},
                {"invoiceType", InvoiceTypeConverter::toJson(invoiceType)},
                {"transactionType", TransactionTypeConverter::toJson(transactionType)}};
}

InvoiceRequest InvoiceRequest::createTestInvoice(const TaxConfig &taxConfig)
{
    const std::optional<TaxRateGroup> group = taxConfig.getActiveTaxRateGroup();
    if (!group)
        throw StateError("No active tax group found.");
    std::vector<std::string> labels;
    // Labels are gathered from all categories of the group, so one sample line can carry several
    // kinds of tax.
    for (const TaxCategory &category : group->taxCategories) {
        for (const TaxRate &rate : category.taxRates) {
            if (!rate.label.empty())
                labels.push_back(rate.label);
        }
    }
    // Besides reporting the problem, this keeps labels.size() - 1 below from wrapping around at
    // zero.
    if (labels.empty())
        throw StateError("No available tax labels found in the active tax group.");

    // An ordinary generator is enough: the sample only needs some variety.
    std::mt19937 random(std::random_device{}());
    // k is an index, so k + 1 labels remain, at least one and at most all. With three labels and k
    // = 1, the first two after the shuffle are kept.
    const std::size_t k = std::uniform_int_distribution<std::size_t>(0, labels.size() - 1)(random);
    std::shuffle(labels.begin(), labels.end(), random);
    labels.resize(k + 1);

    const DateTime::Fields now = DateTime::now().fields();
    InvoiceRequest request;
    request.cashier = "Test_Cashier";
    // The parts are joined without padding: month 3, day 5 and hour 9 end the number in "/359".
    request.invoiceNumber = "POS" + std::to_string(now.year) + "/" + std::to_string(now.month) + std::to_string(now.day)
                            + std::to_string(now.hour);
    request.invoiceType = InvoiceType::training;
    request.transactionType = TransactionType::sale;
    // Values follow the field order of InvoiceItem. The amounts must agree when edited: 2 x 55.01
    // = 110.02, and 110.02 + 10.99 = 121.01, the cash payment below.
    request.items = std::vector<InvoiceItem>{
        {std::nullopt, labels, "Cookies", 2.0, 110.02, 55.01},
        {"0987654321098", labels, "Milk", 1.0, 10.99, 10.99},
    };
    request.payment = std::vector<InvoicePayment>{{121.01, PaymentType::cash}};
    return request;
}

} // namespace korvena
