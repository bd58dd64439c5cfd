#pragma once

#include "utils/json_writer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vcard {

using Bytes = std::vector<std::uint8_t>;

// What the card keeps across power cycles: written to its JSON file after every change.
struct CardState
{
    std::string version = "3.2.2";
    std::string pin = "1234";
    int pinTriesMax = 5;
    int pinTriesLeft = 5;
    std::int64_t sum = 0;                 // units of 1/10000
    std::int64_t limit = 10000000000;     // units of 1/10000
    int maxTaxCategories = 6;
    bool fiscalizationDisabled = false;
    int internalDataSize = 256;           // 256 or 512
    bool appendCrc = true;
    std::map<std::string, std::int32_t> counters; // "NS", "NR", ... per invoice and transaction type
    std::int32_t totalCounter = 0;
    std::optional<std::string> lastInvoice;  // hex of the last signing answer
    std::optional<std::string> pendingAudit; // hex of the last START AUDIT answer, until END AUDIT
    std::vector<std::string> directives;     // payload texts of forwarded directives, newest last
    std::string pkiCertificateCompression = "zlib"; // none, zlib, gzip, raw
    std::string atr = "3b8a014b4f5256454e412d5643f9"; // T=1 only
    // Key material (paths)
    std::string fiscalCertificate;  // DER
    std::string fiscalKey;          // PEM private key
    std::string backendPublicKey;   // PEM public key
    std::string pkiCertificate;     // DER
    std::string pkiKey;             // PEM private key

    [[nodiscard]] korvena::Json toJson() const;
    static CardState fromJson(const korvena::Json &json);

    // Throws std::runtime_error.
    static CardState load(const std::filesystem::path &file);
    void save(const std::filesystem::path &file) const;

    // Version 3.1.1 or later, etc.: major must be 3 or more as the application compares it.
    [[nodiscard]] bool versionAtLeast(int major, int minor, int patch) const;
};

} // namespace vcard
