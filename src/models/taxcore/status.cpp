/*
 * Turns a status record into JSON or dialog text, and assembles the record from what the builder
 * was given. Values the builder never received become false, empty text or empty lists, while
 * absent tax rates stay absent and appear as null. toJsonWithoutNulls works on the output of
 * toJson, so a key added there reaches both forms.
 */
#include "models/taxcore/status.h"

namespace korvena {

namespace {

// Joins values with a comma and a space: 3 and 7 give "3, 7", and an empty list gives empty text.
// The branch must be "if constexpr", since std::to_string has no overload for std::string and a
// plain "if" would not compile.
template<typename T>
std::string joined(const std::vector<T> &values)
{
    std::string out;
    for (const T &value : values) {
        if (!out.empty())
            out += ", ";
        if constexpr (std::is_same_v<T, std::string>)
            out += value;
        else
            out += std::to_string(value);
    }
    return out;
}

} // namespace

Json Status::toJson() const
{
    // A default Json is null, which is what gets written when no list is present.
    Json allRates;
    if (allTaxRates) {
        allRates = Json::array();
        for (const TaxRateGroup &group : *allTaxRates)
            allRates.push_back(group.toJson());
    }
    return Json{
        {"isPinRequired", isPinRequired},
        {"auditRequired", auditRequired},
        {"lastInvoiceNumber", lastInvoiceNumber},
        {"protocolVersion", protocolVersion},
        {"secureElementVersion", secureElementVersion},
        {"hardwareVersion", hardwareVersion},
        {"softwareVersion", softwareVersion},
        {"deviceSerialNumber", deviceSerialNumber},
        {"make", make},
        {"model", model},
        {"mssc", mssc},
        {"gsc", gsc},
        {"sdcDateTime", sdcDateTime},
        {"supportedLanguages", supportedLanguages},
        {"uid", uid},
        {"taxCoreApi", taxCoreApi},
        {"currentTaxRates", currentTaxRates ? currentTaxRates->toJson() : Json()},
        {"allTaxRates", allRates},
    };
}

std::string Status::toString() const
{
    // The order here is the order shown. Flags and lists are turned into text up front, so the
    // loop below handles one kind of value.
    const std::vector<std::pair<const char *, std::string>> lines{
        {"Is Pin Required:", isPinRequired ? "true" : "false"},
        {"Audit Required:", auditRequired ? "true" : "false"},
        {"Last Invoice Number:", lastInvoiceNumber},
        {"Protocol Version:", protocolVersion},
        {"SE Version:", secureElementVersion},
        {"Hardware Version:", hardwareVersion},
        {"Software Version:", softwareVersion},
        {"Device Serial Number (MRC):", deviceSerialNumber},
        {"Make:", make},
        {"Model:", model},
        {"MSCC:", joined(mssc)},
        {"GSC:", joined(gsc)},
        {"SDC Date Time:", sdcDateTime},
        {"Supported Languages:", joined(supportedLanguages)},
        {"UID:", uid},
        {"TaxCore API:", taxCoreApi},
    };
    std::string out;
    for (const auto &[label, value] : lines) {
        // Puts a blank line between entries but none before the first; within an entry the label
        // and its value stand on separate lines.
        if (!out.empty())
            out += "\n\n";
        out += label;
        out += "\n";
        out += value;
    }
    return out;
}

// In practice this can drop only the two tax rate keys, as the others are written from flags,
// texts and lists that are never null. Empty texts and empty lists are kept.
Json StatusExtension::toJsonWithoutNulls(const Status &status)
{
    Json json = status.toJson();
    Json out = Json::object();
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Looks at top-level values only; a null inside a tax rate group stays. Moving the value
        // out is fine because json is a local copy.
        if (!it.value().is_null())
            out[it.key()] = std::move(it.value());
    }
    return out;
}

// Passing an empty list also discards a list set by an earlier call.
StatusBuilder &StatusBuilder::withAllTaxRates(std::vector<TaxRateGroup> value)
{
    if (value.empty())
        m_allTaxRates.reset();
    else
        m_allTaxRates = std::move(value);
    return *this;
}

// Copies the builder's values and leaves them in place, so the same builder can be changed and
// built again.
Status StatusBuilder::build() const
{
    Status status;
    status.isPinRequired = m_isPinRequired.value_or(false);
    status.auditRequired = m_auditRequired.value_or(false);
    status.lastInvoiceNumber = m_lastInvoiceNumber.value_or("");
    status.protocolVersion = m_protocolVersion.value_or("");
    status.secureElementVersion = m_secureElementVersion.value_or("");
    status.hardwareVersion = m_hardwareVersion.value_or("");
    status.softwareVersion = m_softwareVersion.value_or("");
    status.deviceSerialNumber = m_deviceSerialNumber.value_or("");
    status.make = m_make.value_or("");
    status.model = m_model.value_or("");
    status.mssc = m_mssc.value_or(std::vector<std::string>{});
    status.gsc = m_gsc.value_or(std::vector<int>{});
    status.sdcDateTime = m_sdcDateTime.value_or("");
    status.supportedLanguages = m_supportedLanguages.value_or(std::vector<std::string>{});
    status.uid = m_uid.value_or("");
    status.taxCoreApi = m_taxCoreApi.value_or("");
    // Copied as optionals, without a default, so that "not known" stays distinct from a group with
    // no content.
    status.currentTaxRates = m_currentTaxRates;
    status.allTaxRates = m_allTaxRates;
    return status;
}

} // namespace korvena
