/*
 * Holds the status record and the builder that makes it. Callers chain setters on a StatusBuilder
 * and finish with build(), the only place where a Status is made from nothing, because its default
 * constructor is private. The builder keeps its values as optionals until then, so setters may be
 * left out or called in any order. A finished Status is plain data with public fields and can be
 * copied and changed freely.
 */
#pragma once

#include "models/esdc/tax_rate_group.h"
#include "utils/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

class StatusBuilder;

// The device's status record, as GET /status and the status dialogs show it. Made by StatusBuilder.
class Status
{
public:
    bool isPinRequired = false;
    bool auditRequired = false;
    std::string lastInvoiceNumber;
    std::string protocolVersion;
    std::string secureElementVersion;
    std::string hardwareVersion;
    std::string softwareVersion;
    std::string deviceSerialNumber;
    std::string make;
    std::string model;
    std::vector<std::string> mssc;
    std::vector<int> gsc;
    std::string sdcDateTime;    // local, no zone designator
    std::vector<std::string> supportedLanguages;
    std::string uid;
    std::string taxCoreApi;
    // Without a value, toJson writes null and toJsonWithoutNulls leaves the key out.
    std::optional<TaxRateGroup> currentTaxRates;
    // Follows the same null rule. The builder never stores an empty list here, but code that sets
    // the field directly can, and toJson would then write [] instead of null.
    std::optional<std::vector<TaxRateGroup>> allTaxRates;

    // All 18 keys in order, nulls written.
    [[nodiscard]] Json toJson() const;
    // The tray dialog's text; tax rates are not part of it.
    [[nodiscard]] std::string toString() const;

private:
    // Lets build() reach the private constructor below.
    friend class StatusBuilder;
    // Being private, it also rules out brace initialisation from outside, so new records pass
    // through the builder's defaults. Copying stays public.
    Status() = default;
};

namespace StatusExtension {
// toJson less every key whose value is null.
[[nodiscard]] Json toJsonWithoutNulls(const Status &status);
} // namespace StatusExtension

// Collects values for a Status. Setters return the builder itself, so calls can be chained, as in
// StatusBuilder().make().withUid(uid).build(); when one is called twice, the last value wins.
class StatusBuilder
{
public:
    StatusBuilder &withIsPinRequired(bool value) { m_isPinRequired = value; return *this; }
    StatusBuilder &withAuditRequired(bool value) { m_auditRequired = value; return *this; }
    StatusBuilder &withLastInvoiceNumber(std::string value) { m_lastInvoiceNumber = std::move(value); return *this; }
    // Setters without the "with" prefix take no argument and store a fixed value. They still have
    // to be called: if one is left out, its field ends up as empty text.
    StatusBuilder &protocolVersion() { m_protocolVersion = "1.0.0.0"; return *this; }
    StatusBuilder &withSecureElementVersion(std::string value) { m_secureElementVersion = std::move(value); return *this; }
    StatusBuilder &hardwareVersion() { m_hardwareVersion = "1.0.0.0"; return *this; }
    StatusBuilder &softwareVersion() { m_softwareVersion = "3.0.0"; return *this; }
    StatusBuilder &withDeviceSerialNumber(std::string value) { m_deviceSerialNumber = std::move(value); return *this; }
    StatusBuilder &make() { m_make = "Tamberlin LLC"; return *this; }
    StatusBuilder &model() { m_model = "Korvena"; return *this; }
    StatusBuilder &withMssc(std::vector<std::string> value) { m_mssc = std::move(value); return *this; }
    StatusBuilder &withGsc(std::vector<int> value) { m_gsc = std::move(value); return *this; }
    StatusBuilder &withSdcDateTime(std::string value) { m_sdcDateTime = std::move(value); return *this; }
    StatusBuilder &withSupportedLanguages(std::vector<std::string> value) { m_supportedLanguages = std::move(value); return *this; }
    StatusBuilder &withUid(std::string value) { m_uid = std::move(value); return *this; }
    StatusBuilder &withTaxCoreApi(std::string value) { m_taxCoreApi = std::move(value); return *this; }
    // Takes an optional, so a caller can pass on a lookup that found nothing; that clears any
    // group set before.
    StatusBuilder &withCurrentTaxRates(std::optional<TaxRateGroup> value) { m_currentTaxRates = std::move(value); return *this; }
    // An empty list is kept as null.
    StatusBuilder &withAllTaxRates(std::vector<TaxRateGroup> value);

    // Can't fail for missing values: whatever was not set gets a default or stays null.
    [[nodiscard]] Status build() const;

private:
    // An empty optional means the setter was not called. A new field needs a member here, a
    // setter, and a line in build(); if that line is forgotten, the value is silently lost.
    std::optional<bool> m_isPinRequired;
    std::optional<bool> m_auditRequired;
    std::optional<std::string> m_lastInvoiceNumber;
    std::optional<std::string> m_protocolVersion;
    std::optional<std::string> m_secureElementVersion;
    std::optional<std::string> m_hardwareVersion;
    std::optional<std::string> m_softwareVersion;
    std::optional<std::string> m_deviceSerialNumber;
    std::optional<std::string> m_make;
    std::optional<std::string> m_model;
    std::optional<std::vector<std::string>> m_mssc;
    std::optional<std::vector<int>> m_gsc;
    std::optional<std::string> m_sdcDateTime;
    std::optional<std::vector<std::string>> m_supportedLanguages;
    std::optional<std::string> m_uid;
    std::optional<std::string> m_taxCoreApi;
    std::optional<TaxRateGroup> m_currentTaxRates;
    // Set through withAllTaxRates, which turns an empty list into no value.
    std::optional<std::vector<TaxRateGroup>> m_allTaxRates;
};

} // namespace korvena
