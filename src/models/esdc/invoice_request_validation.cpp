/*
 * Checks an invoice request in three separate stages: the HTTP headers, the raw JSON, and the
 * typed request against the tax configuration. Each stage gathers its errors first and throws a
 * single ValidationException at its end, so a caller sees the faults of one stage together. The
 * JSON stage looks mainly at types and text forms and lets most absent fields pass; the rule stage
 * then asks for mandatory values and compares fields with each other. The stages share no state,
 * and the last keeps its own in a RuleStage object that is built, run and finished once per call.
 */
#include "models/esdc/invoice_request_validation.h"
#include "models/esdc/invoice_methods.h"
#include "models/esdc/invoice_request.h"
#include "models/esdc/tax_config.h"
#include "utils/json_fields.h"
#include "utils/text.h"

#include <algorithm>
#include <set>

namespace korvena {

namespace {

using RC = ResponseCode;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// Consumes exactly count characters that satisfy test.
template<typename Test>
bool take(std::string_view text, std::size_t &pos, std::size_t count, Test test)
{
    // The scanners move pos only over characters that exist, so it stays within text.size() and
    // this subtraction cannot wrap below zero.
    if (text.size() - pos < count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!test(text[pos + i]))
            return false;
    }
    // The position moves only after the whole run has passed, so a failed call leaves it where it
    // was.
    pos += count;
    return true;
}

bool takeChar(std::string_view text, std::size_t &pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Tests the shape alone: 2024-99-99 passes, while trailing characters fail because pos must end at
// the size of the text.
bool isDateOnly(std::string_view text)
{
    std::size_t pos = 0;
    return take(text, pos, 4, isDigit) && takeChar(text, pos, '-') && take(text, pos, 2, isDigit)
           && takeChar(text, pos, '-') && take(text, pos, 2, isDigit) && pos == text.size();
}

// ^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$
bool hasDateTimeForm(std::string_view text)
{
    std::size_t pos = 0;
    if (!(take(text, pos, 4, isDigit) && takeChar(text, pos, '-') && take(text, pos, 2, isDigit)
          && takeChar(text, pos, '-') && take(text, pos, 2, isDigit)))
        return false;
    if (!(takeChar(text, pos, 'T') || takeChar(text, pos, ' ')))
        return false;
    if (!(take(text, pos, 2, isDigit) && takeChar(text, pos, ':') && take(text, pos, 2, isDigit)
          && takeChar(text, pos, ':') && take(text, pos, 2, isDigit)))
        return false;
    if (takeChar(text, pos, '.')) {
        // A dot needs at least one digit after it, so 10:00:00. fails; the loop below takes any
        // further digits.
        if (!take(text, pos, 1, isDigit))
            return false;
        while (pos < text.size() && isDigit(text[pos]))
            ++pos;
    }
    // The zone is optional, so a text that ends after the seconds or their fraction is complete.
    if (pos == text.size())
        return true;
    if (takeChar(text, pos, 'Z'))
        return pos == text.size();
    if (!(takeChar(text, pos, '+') || takeChar(text, pos, '-')))
        return false;
    if (!take(text, pos, 2, isDigit))
        return false;
    // The result is ignored because the colon is optional: +0200 and +02:00 both pass.
    takeChar(text, pos, ':');
    return take(text, pos, 2, isDigit) && pos == text.size();
}

// ^[a-z]{2,3}(-[A-Z][a-z]{3,4})?(-[A-Z]{2})?$
bool isLanguageTag(std::string_view text)
{
    std::size_t pos = 0;
    std::size_t n = 0;
    while (pos < text.size() && isLowerAscii(text[pos]))
        ++pos, ++n;
    // The primary part must have two or three lower-case letters: "sr" and "srp" pass, "s" and
    // "serb" do not.
    if (n < 2 || n > 3)
        return false;
    if (pos == text.size())
        return true;
    // Either a script (-Xxxx or -Xxxxx), then optionally a region, or just a region.
    const auto region = [&](std::size_t at) {
        // Works on a copy of the position, so a failed attempt leaves pos at the hyphen for the
        // script branch below.
        std::size_t p = at;
        return takeChar(text, p, '-') && take(text, p, 2, isUpperAscii) && p == text.size();
    };
    if (region(pos))
        return true;
    // In "sr-Latn-RS" the region test fails because "a" is not upper case, so the script is read
    // here as "L" plus three lower-case letters, and the region test then accepts "-RS" at the
    // end.
    std::size_t p = pos;
    if (!(takeChar(text, p, '-') && take(text, p, 1, isUpperAscii)))
        return false;
    std::size_t lower = 0;
    while (p < text.size() && isLowerAscii(text[p]))
        ++p, ++lower;
    if (lower < 3 || lower > 4)
        return false;
    return p == text.size() || region(p);
}

const Json *memberOf(const Json &json, const char *key)
{
    return JsonFields::member(json, key);
}

std::string lower(const Json &text)
{
    // The value must already be known to be a string, because get_ref throws for another type; the
    // callers test is_string first.
    return toLower(text.get_ref<const std::string &>());
}

bool isOneOf(const std::string &value, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char *name) { return value == name; });
}

// For low >= 0; the parser reads non-negative numbers as unsigned.
bool integerInRange(const Json &value, std::int64_t low, std::int64_t high)
{
    // Unsigned values are compared as unsigned, so a number above the signed 64-bit range is not
    // first turned into a negative one. The casts of the bounds rely on low not being negative.
    if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        return v >= static_cast<std::uint64_t>(low) && v <= static_cast<std::uint64_t>(high);
    }
    const std::int64_t v = value.get<std::int64_t>();
    return v >= low && v <= high;
}

bool isNegative(const Json &number)
{
    // Integers are tested in their own type, and only fractional numbers are read as double.
    if (number.is_number_unsigned())
        return false;
    if (number.is_number_integer())
        return number.get<std::int64_t>() < 0;
    return number.get<double>() < 0;
}

const DateTime &earliestDate()
{
    // Built on the first call and then reused. The first valid moment is one second past midnight,
    // as the error messages of the rule stage also say.
    static const DateTime value = DateTime::fromFields({1900, 1, 1, 0, 0, 1, 0, 0}, true);
    return value;
}

const DateTime &latestDate()
{
    static const DateTime value = DateTime::fromFields({9999, 12, 31, 23, 59, 59, 0, 0}, true);
    return value;
}

bool outOfRange(const DateTime &value)
{
    // Both limits are themselves valid values.
    return value < earliestDate() || value > latestDate();
}

// Largest unit price or item total that checkPrice accepts; the limit itself is still allowed.
constexpr double maximumPrice = 999999999999.99;

} // namespace

// ---- header check ----

void InvoiceRequestValidation::validateHeaders(const std::map<std::string, std::string> &headers)
{
    // Header names are compared without regard to case, which a plain map lookup would not do. The
    // result points into the caller's map and is null when no name matches.
    const auto header = [&](std::string_view name) -> const std::string * {
        for (const auto &[key, value] : headers) {
            if (toLower(key) == toLower(name))
                return &value;
        }
        return nullptr;
    };
    ValidationErrors errors;
    if (const std::string *language = header("Accept-Language"); language && !language->empty()) {
        std::size_t start = 0;
        // Walks the comma-separated list; "sr-Latn-RS,en;q=0.8" yields the tags "sr-Latn-RS" and
        // "en". After the last part start becomes size + 1, which ends the loop. With a trailing
        // comma start equals the size once, giving an empty part that is skipped.
        while (start <= language->size()) {
            std::size_t end = language->find(',', start);
            if (end == std::string::npos)
                end = language->size();
            std::string_view part(language->data() + start, end - start);
            // Cuts off parameters such as a q weight; without a semicolon find returns npos and
            // the part stays whole.
            part = part.substr(0, part.find(';'));
            const std::string tag = trim(part);
            if (!tag.empty() && !isLanguageTag(tag)) {
                errors.add("Accept-Language", RC::invalidDataFormat);
                // One bad tag is enough to report the header, so the rest of the list is not read.
                break;
            }
            start = end + 1;
        }
    }
    // The id is optional, and an empty one is treated as absent. Length and characters are tested
    // separately, so a single id can collect both errors.
    if (const std::string *requestId = header("RequestId"); requestId && !requestId->empty()) {
        if (utf16Length(*requestId) > 32)
            errors.add("RequestId", RC::fieldLengthInvalid);
        // The id names the stored invoice file: nothing that could leave its folder or clash.
        const bool plain = std::all_of(requestId->begin(), requestId->end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
        if (!plain)
            errors.add("RequestId", RC::fieldValueInvalid);
    }
    const std::string *contentType = header("Content-Type");
    // Unlike the two headers above, this one is mandatory, and an empty value counts as missing.
    if (!contentType || contentType->empty())
        errors.add("Content-Type", RC::fieldRequired);
    else if (toLower(*contentType) != "application/json")
        errors.add("Content-Type", RC::fieldValueInvalid);
    if (!errors.empty())
        throw ValidationException("Invalid request headers.", std::move(errors));
}

// ---- JSON-type stage ----

std::string InvoiceRequestValidation::normaliseDateText(std::string_view text)
{
    std::string trimmed = trim(text);
    // Text that has no space, or that already contains a T, only loses its outer blanks.
    if (trimmed.find(' ') == std::string::npos || trimmed.find('T') != std::string::npos)
        return trimmed;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = trimmed.find(' ', start);
        // The parts are views into trimmed, which must therefore stay alive and unchanged until
        // they have been joined.
        parts.emplace_back(trimmed.data() + start, (space == std::string::npos ? trimmed.size() : space) - start);
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    // Only text that starts with a plain date is rewritten; anything else goes back trimmed for
    // the date parser to judge.
    if (parts.size() < 2 || !isDateOnly(parts.front()))
        return trimmed;
    std::string joined(parts.front());
    // Turns "2024-05-01 10:00:00" into "2024-05-01T10:00:00". Every further gap would also become
    // a T, but validateDateField checks the form first, and that form allows only one space.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        joined += 'T';
        joined += parts[i];
    }
    return joined;
}

bool InvoiceRequestValidation::hasMoreDecimalPlaces(double value, int n)
{
    // Counts digits in the number's text instead of calculating, since most decimal fractions have
    // no exact binary value. For the text "12.345" the point is at index 2, so 6 - 2 - 1 = 3
    // digits follow it, too many for n = 2.
    const std::string text = numberToText(value);
    const std::size_t point = text.find('.');
    return point != std::string::npos && text.size() - point - 1 > static_cast<std::size_t>(n);
}

bool InvoiceRequestValidation::isReferentDocumentNumber(std::string_view text)
{
    std::size_t pos = 0;
    // Expects two groups of eight letters or digits and then an ordinal of one or more digits. The
    // ordinal has no length limit here; callers apply the limit of 50 to the whole text.
    if (!(take(text, pos, 8, isAsciiAlnum) && takeChar(text, pos, '-') && take(text, pos, 8, isAsciiAlnum)
          && takeChar(text, pos, '-') && take(text, pos, 1, isDigit)))
        return false;
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    return pos == text.size();
}

void InvoiceRequestValidation::validateStringField(const Json &json, const char *key, std::size_t limit,
                                                   bool allowEmpty, ValidationErrors &errors)
{
    const Json *value = memberOf(json, key);
    // An absent field is no error at this stage; fields that must be present are tested elsewhere.
    if (!value)
        return;
    if (value->is_string()) {
        const std::string &text = value->get_ref<const std::string &>();
        // With allowEmpty an empty text passes here. The rule stage still has its own test for an
        // empty cashier and treats an empty referent number as none.
        if (text.empty() && !allowEmpty) {
            errors.add(key, RC::fieldValueInvalid);
        } else if (utf16Length(text) > limit) {
            errors.add(key, RC::fieldLengthExceeded);
            errors.add(key, RC::fieldOutOfRange);
        }
    } else if (value->is_number()) {
        // A number is always the wrong type for these fields. The sign and length codes are added
        // to fieldValueInvalid, so -5 gives two codes and a long negative number gives three.
        if (isNegative(*value))
            errors.add(key, RC::fieldOutOfRange);
        if (JsonFields::numberText(*value).size() > limit)
            errors.add(key, RC::fieldLengthExceeded);
        errors.add(key, RC::fieldValueInvalid);
    } else {
        errors.add(key, RC::fieldValueInvalid);
    }
}

void InvoiceRequestValidation::validateDateField(const Json &json, const char *key, ValidationErrors &errors)
{
    const Json *value = memberOf(json, key);
    if (!value)
        return;
    if (!value->is_string()) {
        errors.add(key, RC::fieldValueInvalid);
        return;
    }
    const std::string &text = value->get_ref<const std::string &>();
    // An empty date text is let through without an error.
    if (text.empty())
        return;
    // The form check only counts digits and separators, so 2024-13-45T00:00:00 gets past it and is
    // left to tryParse. The form must come first, because normaliseDateText would join other
    // spaced text as well.
    if (!hasDateTimeForm(trim(text)) || !DateTime::tryParse(normaliseDateText(text)))
        errors.add(key, RC::fieldValueInvalid);
}

void InvoiceRequestValidation::validateInvoiceTypeField(const Json &json, ValidationErrors &errors)
{
    // The type may be a name in any letter case or an integer from 0 to 4. A fractional number
    // such as 1.5 is not an integer to the parser and ends in the last branch as
    // invalidDataFormat.
    const Json *value = memberOf(json, "invoiceType");
    if (!value)
        errors.add("invoiceType", RC::fieldRequired);
    else if (value->is_string()) {
        if (!isOneOf(lower(*value), {"normal", "proforma", "copy", "training", "advance"}))
            errors.add("invoiceType", RC::fieldValueInvalid);
    } else if (value->is_number_integer()) {
        if (!integerInRange(*value, 0, 4))
            errors.add("invoiceType", RC::fieldValueInvalid);
    } else {
        errors.add("invoiceType", RC::invalidDataFormat);
    }
}

void InvoiceRequestValidation::validateTransactionTypeField(const Json &json, ValidationErrors &errors)
{
    // Follows the same pattern as the invoice type, with two names or the integers 0 and 1.
    const Json *value = memberOf(json, "transactionType");
    if (!value)
        errors.add("transactionType", RC::fieldRequired);
    else if (value->is_string()) {
        if (!isOneOf(lower(*value), {"sale", "refund"}))
            errors.add("transactionType", RC::fieldValueInvalid);
    } else if (value->is_number_integer()) {
        if (!integerInRange(*value, 0, 1))
            errors.add("transactionType", RC::fieldValueInvalid);
    } else {
        errors.add("transactionType", RC::invalidDataFormat);
    }
}

void InvoiceRequestValidation::validateItemJson(const Json &item, const std::string &path, ValidationErrors &errors)
{
    const std::string namePath = path + ".name";
    // The name is the only item field whose absence is reported here. Missing quantities, prices
    // and labels are left to RuleStage::checkItem, which works on the typed item.
    if (const Json *name = memberOf(item, "name"); !name) {
        errors.add(namePath, RC::fieldRequired);
    } else if (!name->is_string() || name->get_ref<const std::string &>().empty()) {
        errors.add(namePath, RC::fieldValueInvalid);
    } else if (utf16Length(name->get_ref<const std::string &>()) > 2048) {
        // One overlong name yields three codes under the same path; a length of exactly 2048
        // UTF-16 units is still accepted.
        errors.add(namePath, RC::fieldLengthInvalid);
        errors.add(namePath, RC::fieldOutOfRange);
        errors.add(namePath, RC::fieldValueInvalid);
    }

    if (const Json *gtin = memberOf(item, "gtin")) {
        const std::string gtinPath = path + ".gtin";
        if (!gtin->is_string() || gtin->get_ref<const std::string &>().empty()) {
            errors.add(gtinPath, RC::fieldValueInvalid);
        } else {
            const std::size_t length = utf16Length(gtin->get_ref<const std::string &>());
            // Lengths 8 and 14 are both valid; only the length is tested, not which characters the
            // code holds.
            if (length < 8 || length > 14) {
                errors.add(gtinPath, RC::fieldLengthInvalid);
                errors.add(gtinPath, RC::fieldValueInvalid);
            }
        }
    }

    // Only the JSON type matters here; ranges and decimal places are checked in the rule stage.
    for (const char *key : {"quantity", "unitPrice", "totalAmount"}) {
        if (const Json *number = memberOf(item, key); number && !number->is_number())
            errors.add(path + "." + key, RC::fieldValueInvalid);
    }

    if (const Json *labels = memberOf(item, "labels")) {
        if (!labels->is_array()) {
            errors.add(path + ".labels", RC::invalidDataFormat);
        } else {
            // Each label that is not a string is reported under its own index, such as
            // items[0].labels[2], so one bad label does not hide another.
            for (std::size_t j = 0; j < labels->size(); ++j) {
                if (!(*labels)[j].is_string())
                    errors.add(path + ".labels[" + std::to_string(j) + "]", RC::invalidTaxLabels);
            }
        }
    }
}

void InvoiceRequestValidation::validatePaymentJson(const Json &payment, const std::string &path,
                                                   ValidationErrors &errors)
{
    if (const Json *amount = memberOf(payment, "amount"); amount && !amount->is_number())
        errors.add(path + ".amount", RC::fieldValueInvalid);
    if (const Json *type = memberOf(payment, "paymentType")) {
        const std::string typePath = path + ".paymentType";
        if (type->is_number_integer()) {
            // The seven integers match seven payment kinds. The list of names below has nine
            // entries because wire transfer and mobile money are each accepted with and without an
            // underscore.
            if (!integerInRange(*type, 0, 6))
                errors.add(typePath, RC::fieldOutOfRange);
        } else if (type->is_string()) {
            if (!isOneOf(lower(*type), {"other", "cash", "card", "check", "wiretransfer", "wire_transfer", "voucher",
                                        "mobilemoney", "mobile_money"}))
                errors.add(typePath, RC::fieldValueInvalid);
        } else {
            errors.add(typePath, RC::invalidDataFormat);
        }
    }
}

void InvoiceRequestValidation::validateInvoiceArrays(const Json &json, ValidationErrors &errors)
{
    // A missing list passes here, and the rule stage then reports the missing items. Elements that
    // are not objects are reported by index and never reach validateItemJson, which looks up
    // members by key.
    if (const Json *items = memberOf(json, "items")) {
        if (!items->is_array()) {
            errors.add("items", RC::invalidDataFormat);
        } else {
            for (std::size_t i = 0; i < items->size(); ++i) {
                const std::string path = "items[" + std::to_string(i) + "]";
                if ((*items)[i].is_object())
                    validateItemJson((*items)[i], path, errors);
                else
                    errors.add(path, RC::invalidDataFormat);
            }
        }
    }
    // Payments are walked like the items; whether they are needed at all depends on the invoice
    // and transaction type, which checkPayments settles later.
    if (const Json *payments = memberOf(json, "payment")) {
        if (!payments->is_array()) {
            errors.add("payment", RC::invalidDataFormat);
        } else {
            for (std::size_t i = 0; i < payments->size(); ++i) {
                const std::string path = "payment[" + std::to_string(i) + "]";
                if ((*payments)[i].is_object())
                    validatePaymentJson((*payments)[i], path, errors);
                else
                    errors.add(path, RC::invalidDataFormat);
            }
        }
    }
}

void InvoiceRequestValidation::validateOptions(const Json &json, ValidationErrors &errors)
{
    const Json *options = memberOf(json, "options");
    if (!options)
        return;
    if (!options->is_object()) {
        errors.add("options", RC::invalidDataFormat);
        return;
    }
    // Each switch accepts the texts "0" and "1" or the integers 0 and 1. A JSON boolean is neither
    // a string nor a number, so it is reported as invalidDataFormat.
    for (const char *key : {"omitQRCodeGen", "omitTextualRepresentation"}) {
        const Json *value = memberOf(*options, key);
        if (!value)
            continue;
        const std::string path = std::string("options.") + key;
        if (value->is_string()) {
            const std::string &text = value->get_ref<const std::string &>();
            if (text != "0" && text != "1")
                errors.add(path, RC::fieldValueInvalid);
        } else if (value->is_number_integer()) {
            if (!integerInRange(*value, 0, 1))
                errors.add(path, RC::fieldValueInvalid);
        } else {
            errors.add(path, RC::invalidDataFormat);
        }
    }
}

void InvoiceRequestValidation::validateJsonTypes(const Json &json)
{
    ValidationErrors errors;
    validateStringField(json, "cashier", 50, true, errors);
    validateStringField(json, "buyerId", 20, false, errors);
    validateStringField(json, "buyerCostCenterId", 50, false, errors);
    validateStringField(json, "invoiceNumber", 60, false, errors);
    validateStringField(json, "referentDocumentNumber", 50, true, errors);
    const Json *referentNumber = memberOf(json, "referentDocumentNumber");
    // The form is tested only for non-empty text. A value of another type has already been
    // reported by validateStringField, and get_ref would throw on it.
    const bool hasReferentText = referentNumber && referentNumber->is_string()
                                 && !referentNumber->get_ref<const std::string &>().empty();
    if (hasReferentText && !isReferentDocumentNumber(referentNumber->get_ref<const std::string &>()))
        errors.add("referentDocumentNumber", RC::invalidDataFormat);

    validateDateField(json, "dateAndTimeOfIssue", errors);
    // Must run after both checks of the referent number, since it finds out from the collected
    // errors whether one of them failed.
    const bool referentNumberFailed = std::any_of(errors.entries().begin(), errors.entries().end(), [](const auto &e) {
        return e.first == "referentDocumentNumber";
    });
    const bool referentNumberPresent = referentNumber
                                       && !(referentNumber->is_string() && referentNumber->get_ref<const std::string &>().empty());
    // The referent date is looked at only beside a number that passed. A date without a number is
    // reported by checkReferentDocument in the rule stage.
    if (referentNumberPresent && !referentNumberFailed)
        validateDateField(json, "referentDocumentDT", errors);

    validateInvoiceTypeField(json, errors);
    validateTransactionTypeField(json, errors);
    validateInvoiceArrays(json, errors);
    validateOptions(json, errors);
    // Thrown only after all fields have been visited, so the exception carries every error
    // collected above.
    if (!errors.empty())
        throw ValidationException("Invalid request data types or format.", std::move(errors));
}

// ---- rule stage ----

class InvoiceRequestValidation::RuleStage
{
public:
    // Holds the state of one rule check. The current time is read once here, so the whole run
    // compares dates with the same moment.
    explicit RuleStage(const TaxConfig &taxConfig) : m_now(DateTime::nowUtc())
    {
        // Without an active group no label can be called unknown, so checkLabels then tests only
        // for empty and repeated labels. Labels are stored in upper case because checkLabels looks
        // them up that way.
        if (const std::optional<TaxRateGroup> group = taxConfig.getActiveTaxRateGroup()) {
            m_hasAllowedLabels = true;
            for (const TaxCategory &category : group->taxCategories) {
                for (const TaxRate &rate : category.taxRates) {
                    if (!rate.label.empty())
                        m_allowedLabels.insert(toUpper(rate.label));
                }
            }
        }
    }

    // Several codes may share one message, so the list of messages can be shorter than the number
    // of codes added.
    void add(const std::string &property, std::initializer_list<RC> codes, std::string message)
    {
        for (RC code : codes)
            m_errors.add(property, code);
        m_messages.push_back(std::move(message));
    }

    void run(const InvoiceRequest &request)
    {
        // The result is not used here; the second call below decides whether the items are walked.
        checkItemCount(request);
        if (!request.invoiceType)
            add("invoiceType", {RC::fieldRequired}, "Invoice type is mandatory");
        if (!request.transactionType)
            add("transactionType", {RC::fieldRequired}, "Transaction type is mandatory");
        if (request.dateAndTimeOfIssue && outOfRange(*request.dateAndTimeOfIssue))
            add("dateAndTimeOfIssue", {RC::fieldOutOfRange},
                "Date and time of issue must be between 1900-01-01T00:00:01Z and 9999-12-31T23:59:59Z");
        if (request.cashier) {
            if (request.cashier->empty())
                add("cashier", {RC::fieldTooShort, RC::fieldLengthInvalid}, "Cashier name cannot be empty");
            else if (utf16Length(*request.cashier) > 50)
                add("cashier", {RC::fieldLengthInvalid}, "Cashier name cannot exceed 50 characters");
        }
        // The byte limit is stricter than the JSON stage: eleven letters of two bytes each make 22
        // bytes and fail here, though they are only 11 UTF-16 units and pass the earlier limit of
        // 20.
        if (request.buyerId) {
            if (request.buyerId->empty())
                add("buyerId", {RC::fieldValueInvalid}, "Buyer ID cannot be empty");
            // The card's buyer field holds 20 bytes of UTF-8, which is never fewer than the UTF-16 units.
            else if (request.buyerId->size() > 20)
                add("buyerId", {RC::fieldLengthInvalid}, "Buyer ID cannot exceed 20 characters");
        }
        if (request.buyerCostCenterId) {
            if (request.buyerCostCenterId->empty())
                add("buyerCostCenterId", {RC::fieldValueInvalid}, "Buyer cost center ID cannot be empty");
            else if (utf16Length(*request.buyerCostCenterId) > 50)
                add("buyerCostCenterId", {RC::fieldLengthExceeded}, "Buyer cost center ID cannot exceed 50 characters");
        }
        // A cost center needs a buyer. If the buyer ID is present but empty, this adds a second
        // error to the one already given above.
        if (request.buyerCostCenterId && !request.buyerCostCenterId->empty()
            && (!request.buyerId || request.buyerId->empty()))
            add("buyerId", {RC::fieldRequired}, "Buyer ID is required when buyer cost center ID is provided");
        if (request.invoiceNumber) {
            if (request.invoiceNumber->empty())
                add("invoiceNumber", {RC::fieldTooShort}, "Invoice number cannot be empty");
            else if (utf16Length(*request.invoiceNumber) > 60)
                add("invoiceNumber", {RC::fieldLengthExceeded}, "Invoice number cannot exceed 60 characters");
        }
        // A true result guarantees a list of 1 to 512 items, so the dereferences below are valid.
        if (checkItemCount(request)) {
            for (std::size_t i = 0; i < request.items->size(); ++i)
                checkItem((*request.items)[i], "items[" + std::to_string(i) + "]");
            checkCardAmounts(*request.items);
        }
        // An optional without a value never equals a type, so a request that lacks either type
        // skips the payment check, as does any other kind of invoice.
        if (request.invoiceType == InvoiceType::normal && request.transactionType == TransactionType::sale)
            checkPayments(request);
        checkReferentDocument(request);
    }

    // Call it once, after run: the errors are moved into the exception, so the stage cannot be
    // used again after a throw. With no errors it simply returns.
    void finish()
    {
        if (m_errors.empty())
            return;
        std::string message;
        for (const std::string &m : m_messages) {
            if (!message.empty())
                message += "; ";
            message += m;
        }
        // The collected messages appear in the order in which the checks ran, separated by
        // semicolons.
        throw ValidationException(m_messages.empty() ? "The request is invalid." : message, std::move(m_errors));
    }

private:
    // Run twice, at the start and before the items, so the count message appears twice; true when
    // the items are to be checked one by one.
    bool checkItemCount(const InvoiceRequest &request)
    {
        // A missing list and an empty one are the same error.
        if (!request.items || request.items->empty()) {
            add("items", {RC::listLengthLessThanExpected}, "Invoice must contain at least one item");
            return false;
        }
        if (request.items->size() > 512) {
            add("items", {RC::listLengthExceeded}, "Invoice contains too many items");
            return false;
        }
        return true;
    }

    void checkItem(const InvoiceItem &item, const std::string &path)
    {
        if (!item.name || item.name->empty())
            add(path + ".name", {RC::fieldRequired, RC::fieldValueInvalid}, "Item name is mandatory");
        else if (utf16Length(*item.name) > 2048)
            add(path + ".name", {RC::fieldLengthExceeded}, "Item name must not exceed 2048 characters");

        if (!item.quantity) {
            add(path + ".quantity", {RC::fieldRequired}, "Item quantity is mandatory");
        } else {
            // The lower bound also rejects zero and negative quantities. The two tests are
            // independent, so one quantity can fail both.
            if (*item.quantity < 0.001)
                add(path + ".quantity", {RC::fieldOutOfRange}, "Item quantity must be at least 0.001");
            if (hasMoreDecimalPlaces(*item.quantity, 3))
                add(path + ".quantity", {RC::fieldOutOfRange}, "Item quantity must have at most 3 decimal places");
        }
        checkPrice(item.unitPrice, path + ".unitPrice", "Item unit price");
        checkPrice(item.totalAmount, path + ".totalAmount", "Item total amount");
        // This limit is separate from maximumPrice in checkPrice, and an amount that breaks both
        // gets both messages.
        if (item.totalAmount && !InvoiceMethods::fitsAmountField(*item.totalAmount))
            add(path + ".totalAmount", {RC::fieldOutOfRange}, "Item total amount is beyond what the card can sign");

        // Labels are looked at one by one only when there are 1 to 10 of them, which also keeps
        // the search for duplicates short.
        if (!item.labels || item.labels->empty())
            add(path + ".labels", {RC::fieldRequired}, "Item must have at least one tax label");
        else if (item.labels->size() > 10)
            add(path + ".labels", {RC::listLengthExceeded}, "Item has too many tax labels");
        else
            checkLabels(*item.labels, path + ".labels");

        if (item.gtin) {
            const std::size_t length = utf16Length(*item.gtin);
            // An empty GTIN adds no error here; the JSON stage already rejects an empty string.
            if (length > 14)
                add(path + ".gtin", {RC::fieldLengthExceeded}, "Item GTIN must not exceed 14 characters");
            else if (length < 8 && length > 0)
                add(path + ".gtin", {RC::fieldLengthInvalid, RC::fieldValueInvalid}, "Item GTIN must be at least 8 characters");
        }
    }

    // The invoice total and every tax amount go to the card in its 56-bit amount field. Each is
    // a part of the items' totals, so it fits when the positive and the negative totals each do.
    void checkCardAmounts(const std::vector<InvoiceItem> &items)
    {
        // Opposite signs are summed apart because they would cancel out: totals of 60, 50 and -100
        // give 110 and -100 here, while a single sum of 10 would hide the larger partial amounts.
        double positive = 0;
        double negative = 0;
        for (const InvoiceItem &item : items) {
            if (item.totalAmount && !InvoiceMethods::fitsAmountField(*item.totalAmount))
                return; // already named on its item
            (item.totalAmount.value_or(0) > 0 ? positive : negative) += item.totalAmount.value_or(0);
        }
        if (!InvoiceMethods::fitsAmountField(positive) || !InvoiceMethods::fitsAmountField(negative))
            add("items", {RC::fieldOutOfRange}, "Invoice total amount is beyond what the card can sign");
    }

    // The argument what starts each message, so the unit price and the total share this code.
    // There is no lower bound, so negative values get through to checkCardAmounts.
    void checkPrice(const std::optional<double> &value, const std::string &path, const std::string &what)
    {
        if (!value) {
            add(path, {RC::fieldRequired}, what + " is mandatory");
            return;
        }
        if (*value > maximumPrice)
            add(path, {RC::fieldOutOfRange}, what + " must not exceed 999999999999.99");
        if (hasMoreDecimalPlaces(*value, 2))
            add(path, {RC::invalidDataFormat}, what + " must have at most 2 decimal places");
    }

    void checkLabels(const std::vector<std::string> &labels, const std::string &path)
    {
        // Holds the upper-case form of the labels met so far, so "A" and "a" count as duplicates.
        std::vector<std::string> seen;
        for (std::size_t j = 0; j < labels.size(); ++j) {
            const std::string labelPath = path + "[" + std::to_string(j) + "]";
            const std::string &label = labels[j];
            if (label.empty()) {
                add(labelPath, {RC::invalidTaxLabels}, "Tax label cannot be empty");
                continue;
            }
            std::string upper = toUpper(label);
            // Repetition is tested before validity, so the second copy of an unknown label is
            // reported only as a duplicate.
            if (std::find(seen.begin(), seen.end(), upper) != seen.end()) {
                add(labelPath, {RC::fieldValueInvalid}, "Tax label \"" + label + "\" is duplicated");
                continue;
            }
            // An active group without any labels leaves the set empty, and then every label is
            // rejected.
            if (m_hasAllowedLabels && !m_allowedLabels.contains(upper))
                add(labelPath, {RC::invalidTaxLabels},
                    "Tax label \"" + label + "\" is not valid in the active tax configuration");
            seen.push_back(std::move(upper));
        }
    }

    void checkPayments(const InvoiceRequest &request)
    {
        // The list checks return early, so single payments are examined only when there are 1 to
        // 50 of them.
        if (!request.payment || request.payment->empty()) {
            add("payment", {RC::fieldRequired, RC::fieldValueInvalid}, "Payment information is required for normal sales");
            return;
        }
        if (request.payment->size() > 50) {
            add("payment", {RC::listLengthExceeded}, "Too many payment methods specified");
            return;
        }
        for (std::size_t i = 0; i < request.payment->size(); ++i) {
            const InvoicePayment &payment = (*request.payment)[i];
            const std::string path = "payment[" + std::to_string(i) + "]";
            if (!payment.amount) {
                add(path + ".amount", {RC::fieldRequired}, "Payment amount is mandatory");
            } else {
                // Zero is refused as well as negative amounts. A missing type is reported below
                // even when the amount has failed too.
                if (*payment.amount <= 0)
                    add(path + ".amount", {RC::fieldOutOfRange}, "Payment amount must be greater than 0");
                if (hasMoreDecimalPlaces(*payment.amount, 2))
                    add(path + ".amount", {RC::invalidDataFormat}, "Payment amount must have at most 2 decimal places");
            }
            if (!payment.paymentType)
                add(path + ".paymentType", {RC::fieldRequired}, "Payment type is mandatory");
        }
    }

    void checkReferentDocument(const InvoiceRequest &request)
    {
        const std::optional<std::string> &number = request.referentDocumentNumber;
        // An empty number is handled as if none had been given.
        const bool hasNumber = number && !number->empty();
        if (request.transactionType == TransactionType::refund || request.invoiceType == InvoiceType::copy) {
            if (!hasNumber) {
                add("referentDocumentNumber", {RC::fieldRequired},
                    "Referent document number is required for refunds and copies");
                // Without a number there is nothing further to test, and a date given alone gets
                // no message of its own.
                return;
            }
            // Length and form can fail separately: the two groups and their hyphens take 18
            // characters, so an ordinal of 33 digits has a valid form but makes 51. The date is
            // examined only when the number passes both tests.
            const bool tooLong = utf16Length(*number) > 50;
            if (tooLong)
                add("referentDocumentNumber", {RC::fieldLengthExceeded},
                    "Referent document number cannot exceed 50 characters");
            if (!isReferentDocumentNumber(*number))
                add("referentDocumentNumber", {RC::fieldValueInvalid},
                    "Referent document number must be in format: requestedBy[8]-signedBy[8]-Ordinal_Number (e.g., "
                    "XXXXXXXX-XXXXXXXX-305)");
            else if (!tooLong && request.referentDocumentDT)
                checkReferentDate(*request.referentDocumentDT);
        } else if (request.referentDocumentDT) {
            // For other invoices the number is optional, but a date must not stand without one.
            if (hasNumber)
                checkReferentDate(*request.referentDocumentDT);
            else
                add("referentDocumentNumber", {RC::fieldRequired},
                    "Referent document number is required when referent document date is provided");
        }
    }

    void checkReferentDate(const DateTime &date)
    {
        if (outOfRange(date))
            add("referentDocumentDT", {RC::fieldOutOfRange},
                "Referent document date must be between 1900-01-01T00:00:01Z and 9999-12-31T23:59:59Z");
        // A date can lie within the allowed range and still be later than the moment the stage was
        // built, so this is a second, separate test.
        if (date > m_now)
            add("referentDocumentDT", {RC::fieldOutOfRange}, "Referent document date cannot be in the future");
    }

    DateTime m_now;
    // Tells "no active tax group" apart from "a group without labels"; an empty set alone could
    // not show the difference.
    bool m_hasAllowedLabels = false;
    std::set<std::string> m_allowedLabels;
    ValidationErrors m_errors;
    std::vector<std::string> m_messages;
};

void InvoiceRequestValidation::validate(const InvoiceRequest &request, const TaxConfig &taxConfig)
{
    // The order matters: the constructor loads the allowed labels, run collects errors without
    // throwing a ValidationException itself, and finish throws if there are any.
    RuleStage stage(taxConfig);
    stage.run(request);
    stage.finish();
}

} // namespace korvena
